#include "service/store/SociDeviceRepository.h"

#include <set>

#include "platform/MacAddress.h"
#include "service/store/JsonObjectCheck.h"
#include "service/store/SociDatabase.h"
#include "service/store/SociRows.h"
#include "service/store/SortKeys.h"

namespace nimbrel::store {

namespace {

constexpr const char* kDeviceColumns =
    "SELECT d.id, s.name, d.mac, d.model, d.firmware, d.address, d.mask, d.name, d.values_json, d.first_seen,"
    " d.last_seen, d.state FROM devices d JOIN sites s ON s.id = d.site_id";

/// The columns of kDeviceColumns, read into one device.
struct DeviceInto {
    long long id = 0;
    std::string site, mac, model, firmware, address, mask, name, values, state;
    long long firstSeen = 0, lastSeen = 0;

    void bind(soci::details::prepare_temp_type& prepared) {
        prepared, soci::into(id), soci::into(site), soci::into(mac), soci::into(model), soci::into(firmware),
            soci::into(address), soci::into(mask), soci::into(name), soci::into(values), soci::into(firstSeen),
            soci::into(lastSeen), soci::into(state);
    }
    StoredDevice device() const {
        StoredDevice d;
        d.id = id;
        d.site = site;
        d.values = {mac, model, firmware, address, mask, name, values};
        d.firstSeen = firstSeen;
        d.lastSeen = lastSeen;
        d.state = deviceStateOf(state).value_or(DeviceState::Present);
        return d;
    }
};

constexpr const char* kChangeColumns =
    "SELECT c.id, s.name, d.mac, c.at, c.kind, c.field, c.old_value, c.new_value, c.reason FROM device_changes c"
    " JOIN devices d ON d.id = c.device_id JOIN sites s ON s.id = d.site_id";

struct ChangeInto {
    long long id = 0, at = 0;
    std::string site, mac, kind, field, before, after, reason;

    void bind(soci::details::prepare_temp_type& prepared) {
        prepared, soci::into(id), soci::into(site), soci::into(mac), soci::into(at), soci::into(kind),
            soci::into(field), soci::into(before), soci::into(after), soci::into(reason);
    }
    StoredChange change() const {
        StoredChange c;
        c.id = id;
        c.site = site;
        c.mac = mac;
        c.at = at;
        c.change = {mac, changeKindOf(kind).value_or(ChangeKind::Changed), field, before, after, reason};
        return c;
    }
};

/// The sort columns, in full: the only text of an ORDER BY. Each key that is NULL for a value that
/// does not read as an address goes last in both directions.
const char* orderKeys(DeviceSort sort) {
    switch (sort) {
        case DeviceSort::Mac:
            return "d.mac";
        case DeviceSort::Address:
            return "(d.address_key IS NULL) ASC, d.address_key";
        case DeviceSort::Mask:
            return "(d.mask_key IS NULL) ASC, d.mask_key";
        case DeviceSort::Model:
            return "d.model_key";
        case DeviceSort::Firmware:
            return "d.firmware_key";
        case DeviceSort::Name:
            return "d.name_key";
        case DeviceSort::FirstSeen:
            return "d.first_seen";
        case DeviceSort::LastSeen:
            return "d.last_seen";
        case DeviceSort::State:
            return "d.state";
        case DeviceSort::Site:
            return "s.name";
    }
    return "d.mac";
}

/// What a filter is matched against: the shown columns, folded, apart so that a filter never
/// matches across two of them.
std::string searchText(const DeviceValues& v, const std::string& mac) {
    std::string text;
    for (const std::string* part : {&mac, &v.address, &v.mask, &v.model, &v.firmware, &v.name}) {
        text += foldCase(*part);
        text += '\x1f';
    }
    return text;
}

void checkSite(const std::string& site) {
    if (site.empty()) throw StoreError(StoreErrorKind::Invalid, "a site needs a name");
}

long long siteId(soci::session& sql, const std::string& site, long long at) {
    long long id = 0;
    soci::indicator found = soci::i_null;
    sql << "SELECT id FROM sites WHERE name = :name", soci::use(site), soci::into(id, found);
    if (sql.got_data() && found == soci::i_ok) return id;
    sql << "INSERT INTO sites (name, created_at) VALUES (:name, :at) RETURNING id", soci::use(site), soci::use(at),
        soci::into(id);
    return id;
}

}  // namespace

void SociDeviceRepository::writeRound(const WatchRound& round) {
    checkSite(round.site);
    std::set<std::string> macs;
    for (const DeviceValues& device : round.seen) {
        if (device.mac.empty()) throw StoreError(StoreErrorKind::Invalid, "a device of the round has no MAC address");
        if (!macs.insert(canonicalMac(device.mac)).second)
            throw StoreError(StoreErrorKind::Invalid,
                             "the round lists " + canonicalMac(device.mac) + " twice: keep one, and the other as a duplicate");
        if (!device.valuesJson.empty() && device.valuesJson != "{}") requireJsonObject(device.valuesJson, "a device's values");
    }
    db_.write([&](soci::session& sql) {
        long long site = siteId(sql, round.site, round.at);
        long long at = round.at;
        long long lastSeen = round.at;
        std::string mac, model, firmware, address, mask, name, values, modelKey, firmwareKey, nameKey, search;
        BoundInt addressKey(std::nullopt);
        BoundInt maskKey(std::nullopt);
        soci::statement upsert =
            (sql.prepare << "INSERT INTO devices (site_id, mac, model, firmware, address, mask, name, values_json,"
                            " first_seen, last_seen, state, address_key, mask_key, model_key, firmware_key, name_key,"
                            " search_text) VALUES (:site, :mac, :model, :firmware, :address, :mask, :name, :values,"
                            " :first, :last, 'present', :addressKey, :maskKey, :modelKey, :firmwareKey, :nameKey,"
                            " :search)"
                            " ON CONFLICT (site_id, mac) DO UPDATE SET model = excluded.model,"
                            " firmware = excluded.firmware, address = excluded.address, mask = excluded.mask,"
                            " name = excluded.name, values_json = excluded.values_json, last_seen = excluded.last_seen,"
                            " state = 'present', address_key = excluded.address_key, mask_key = excluded.mask_key,"
                            " model_key = excluded.model_key, firmware_key = excluded.firmware_key,"
                            " name_key = excluded.name_key, search_text = excluded.search_text",
             soci::use(site), soci::use(mac), soci::use(model), soci::use(firmware), soci::use(address), soci::use(mask),
             soci::use(name), soci::use(values), soci::use(at), soci::use(lastSeen),
             soci::use(addressKey.value, addressKey.indicator), soci::use(maskKey.value, maskKey.indicator),
             soci::use(modelKey), soci::use(firmwareKey), soci::use(nameKey), soci::use(search));
        for (const DeviceValues& device : round.seen) {
            mac = canonicalMac(device.mac);
            model = device.model;
            firmware = device.firmware;
            address = device.address;
            mask = device.mask;
            name = device.name;
            values = device.valuesJson.empty() ? "{}" : device.valuesJson;
            addressKey = BoundInt(ipv4Key(address));
            maskKey = BoundInt(ipv4Key(mask));
            modelKey = naturalKey(model);
            firmwareKey = naturalKey(firmware);
            nameKey = naturalKey(name);
            search = searchText(device, mac);
            upsert.execute(true);
        }
        if (round.changes.empty()) return;

        std::string kind, field, before, after, reason, state;
        soci::statement change =
            (sql.prepare << "INSERT INTO device_changes (device_id, at, kind, field, old_value, new_value, reason)"
                            " SELECT id, :at, :kind, :field, :old, :new, :reason FROM devices"
                            " WHERE site_id = :site AND mac = :mac",
             soci::use(at), soci::use(kind), soci::use(field), soci::use(before), soci::use(after), soci::use(reason),
             soci::use(site), soci::use(mac));
        soci::statement setState =
            (sql.prepare << "UPDATE devices SET state = :state WHERE site_id = :site AND mac = :mac",
             soci::use(state), soci::use(site), soci::use(mac));
        for (const DeviceChange& event : round.changes) {
            mac = canonicalMac(event.mac);
            kind = changeKindText(event.kind);
            field = event.field;
            before = event.before;
            after = event.after;
            reason = event.reason;
            change.execute(true);
            if (changedRows(change) != 1)
                throw StoreError(StoreErrorKind::NotFound, "the round has an event for " + mac +
                                                               ", a device the site \"" + round.site + "\" does not have");
            if (event.kind == ChangeKind::Vanished || event.kind == ChangeKind::Expired) {
                state = deviceStateText(event.kind == ChangeKind::Vanished ? DeviceState::Vanished : DeviceState::Expired);
                setState.execute(true);
            }
        }
    });
}

std::vector<StoredChange> SociDeviceRepository::expireDevices(const std::string& site, UnixTime lastSeenBefore,
                                                              UnixTime at, const std::string& reason) {
    checkSite(site);
    return db_.write([&](soci::session& sql) {
        std::vector<StoredChange> expired;
        long long siteKey = 0;
        soci::indicator found = soci::i_null;
        sql << "SELECT id FROM sites WHERE name = :name", soci::use(site), soci::into(siteKey, found);
        if (!sql.got_data() || found != soci::i_ok) return expired;
        long long before = lastSeenBefore;
        std::vector<std::string> macs;
        {
            std::string mac;
            soci::statement select =
                (sql.prepare << "SELECT mac FROM devices WHERE site_id = :site AND state <> 'expired'"
                                " AND last_seen < :before ORDER BY mac",
                 soci::use(siteKey), soci::use(before), soci::into(mac));
            select.execute();
            while (select.fetch()) macs.push_back(mac);
        }
        if (macs.empty()) return expired;
        long long when = at;
        std::string mac;
        long long changeId = 0;
        soci::statement mark = (sql.prepare << "UPDATE devices SET state = 'expired' WHERE site_id = :site AND mac = :mac",
                                soci::use(siteKey), soci::use(mac));
        soci::statement record =
            (sql.prepare << "INSERT INTO device_changes (device_id, at, kind, reason) SELECT id, :at, 'expired', :reason"
                            " FROM devices WHERE site_id = :site AND mac = :mac RETURNING id",
             soci::use(when), soci::use(reason), soci::use(siteKey), soci::use(mac), soci::into(changeId));
        for (const std::string& each : macs) {
            mac = each;
            mark.execute(true);
            record.execute(true);
            StoredChange change;
            change.id = changeId;
            change.site = site;
            change.mac = mac;
            change.at = at;
            change.change = {mac, ChangeKind::Expired, {}, {}, {}, reason};
            expired.push_back(std::move(change));
        }
        return expired;
    });
}

DevicePage SociDeviceRepository::listDevices(const DeviceQuery& query) const {
    Conditions where;
    if (query.site) where.add("s.name = :site", *query.site);
    if (query.state) where.add("d.state = :state", std::string(deviceStateText(*query.state)));
    if (!query.filter.empty()) where.add("d.search_text LIKE :filter ESCAPE '\\'", containsPattern(query.filter));

    return db_.snapshot([&](soci::session& sql) {
        DevicePage page;
        long long total = 0;
        {
            soci::details::prepare_temp_type prepared =
                (sql.prepare << "SELECT COUNT(*) FROM devices d JOIN sites s ON s.id = d.site_id" + where.text());
            where.bind(prepared);
            prepared, soci::into(total);
            soci::statement count(prepared);
            count.execute(true);
        }
        page.total = static_cast<std::size_t>(total);
        if (total == 0) return page;

        const char* direction = query.descending ? " DESC" : " ASC";
        std::string order = orderKeys(query.sort);
        order += direction;
        order += ", d.id";
        order += direction;
        long long limit = sqlLimit(query.limit);
        long long offset = sqlCount(query.offset);
        DeviceInto row;
        soci::details::prepare_temp_type prepared =
            (sql.prepare << std::string(kDeviceColumns) + where.text() + " ORDER BY " + order +
                                " LIMIT :limit OFFSET :offset");
        where.bind(prepared);
        prepared, soci::use(limit), soci::use(offset);
        row.bind(prepared);
        soci::statement select(prepared);
        select.execute();
        while (select.fetch()) page.devices.push_back(row.device());
        return page;
    });
}

std::optional<StoredDevice> SociDeviceRepository::findDevice(const std::string& site, const std::string& mac) const {
    return db_.read([&](soci::session& sql) -> std::optional<StoredDevice> {
        const std::string canonical = canonicalMac(mac);
        DeviceInto row;
        soci::details::prepare_temp_type prepared =
            (sql.prepare << std::string(kDeviceColumns) + " WHERE s.name = :site AND d.mac = :mac");
        prepared, soci::use(site), soci::use(canonical);
        row.bind(prepared);
        soci::statement select(prepared);
        if (!select.execute(true)) return std::nullopt;
        return row.device();
    });
}

std::vector<StoredChange> SociDeviceRepository::changes(const ChangeQuery& query) const {
    Conditions where;
    if (query.site) where.add("s.name = :site", *query.site);
    if (query.mac) where.add("d.mac = :mac", canonicalMac(*query.mac));
    if (query.since) where.add("c.at >= :since", static_cast<long long>(*query.since));
    return db_.read([&](soci::session& sql) {
        std::vector<StoredChange> list;
        long long limit = sqlLimit(query.limit);
        ChangeInto row;
        soci::details::prepare_temp_type prepared =
            (sql.prepare << std::string(kChangeColumns) + where.text() + " ORDER BY c.id LIMIT :limit");
        where.bind(prepared);
        prepared, soci::use(limit);
        row.bind(prepared);
        soci::statement select(prepared);
        select.execute();
        while (select.fetch()) list.push_back(row.change());
        return list;
    });
}

std::vector<std::string> SociDeviceRepository::sites() const {
    return db_.read([](soci::session& sql) {
        std::vector<std::string> names;
        std::string name;
        soci::statement select = (sql.prepare << "SELECT name FROM sites ORDER BY name", soci::into(name));
        select.execute();
        while (select.fetch()) names.push_back(name);
        return names;
    });
}

}  // namespace nimbrel::store
