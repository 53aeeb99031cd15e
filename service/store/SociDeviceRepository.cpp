#include "service/store/SociDeviceRepository.h"

#include <algorithm>
#include <optional>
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
            soci::into(address), soci::into(mask), soci::into(name), soci::into(values),
            soci::into(firstSeen), soci::into(lastSeen), soci::into(state);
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
    "SELECT c.id, s.name, d.mac, c.at, c.kind, c.field, c.old_value, c.new_value, c.reason"
    " FROM device_changes c JOIN devices d ON d.id = c.device_id JOIN sites s ON s.id = d.site_id";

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
    sql << "INSERT INTO sites (name, created_at) VALUES (:name, :at) RETURNING id", soci::use(site),
        soci::use(at), soci::into(id);
    return id;
}

// Rows per statement in a round: one prepared statement for a full batch, reused, and one for the
// rest. A server a network away costs a round trip per statement, not per device.
constexpr std::size_t kBatchRows = 200;

/// One device's bound values.
struct DeviceRow {
    std::string mac, model, firmware, address, mask, name, values, modelKey, firmwareKey, nameKey, search;
    BoundInt addressKey{std::nullopt};
    BoundInt maskKey{std::nullopt};

    void set(const DeviceValues& device) {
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
    }
};

/// One event's bound values.
struct ChangeRow {
    std::string mac, kind, field, before, after, reason;

    void set(const DeviceChange& event) {
        mac = canonicalMac(event.mac);
        kind = changeKindText(event.kind);
        field = event.field;
        before = event.before;
        after = event.after;
        reason = event.reason;
    }
};

/// `count` copies of a row, for one multi-row statement, each "{}" in it replaced by the copy's
/// number: placeholders need names of their own, since SQLite takes a name used twice as one.
std::string rowsOf(std::string_view row, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) text += ", ";
        const std::string number = std::to_string(i);
        for (std::size_t at = 0; at < row.size(); ++at) {
            if (row.compare(at, 2, "{}") == 0) {
                text += number;
                ++at;
            } else {
                text += row[at];
            }
        }
    }
    return text;
}

/// Writes `items` in statements of up to kBatchRows rows: `fill` sets a row's values, `prepare`
/// makes the statement for a number of rows over the first rows of `rows`.
template <typename Item, typename Row, typename Prepare>
void inBatches(const std::vector<Item>& items, std::vector<Row>& rows, Prepare&& prepare) {
    std::optional<soci::statement> full;
    for (std::size_t start = 0; start < items.size(); start += kBatchRows) {
        const std::size_t count = std::min(kBatchRows, items.size() - start);
        for (std::size_t i = 0; i < count; ++i) rows[i].set(items[start + i]);
        if (count == kBatchRows) {
            if (!full) full.emplace(prepare(count));
            full->execute(true);
        } else {
            prepare(count).execute(true);
        }
    }
}

}  // namespace

void SociDeviceRepository::writeRound(const WatchRound& round) {
    checkSite(round.site);
    std::set<std::string> macs;
    for (const DeviceValues& device : round.seen) {
        if (device.mac.empty())
            throw StoreError(StoreErrorKind::Invalid, "a device of the round has no MAC address");
        if (!macs.insert(canonicalMac(device.mac)).second)
            throw StoreError(StoreErrorKind::Invalid, "the round lists " + canonicalMac(device.mac) +
                                                          " twice: keep one, and the other as a duplicate");
        if (!device.valuesJson.empty() && device.valuesJson != "{}")
            requireJsonObject(device.valuesJson, "a device's values");
    }
    std::set<std::string> others;  // devices with events that the round did not see
    for (const DeviceChange& event : round.changes)
        if (!macs.count(canonicalMac(event.mac))) others.insert(canonicalMac(event.mac));

    db_.write([&](soci::session& sql) {
        long long site = siteId(sql, round.site, round.at);
        long long at = round.at;
        for (const std::string& mac : others) {
            long long found = 0;
            sql << "SELECT COUNT(*) FROM devices WHERE site_id = :site AND mac = :mac", soci::use(site),
                soci::use(mac), soci::into(found);
            if (found == 0)
                throw StoreError(StoreErrorKind::NotFound, "the round has an event for " + mac +
                                                               ", a device the site \"" + round.site +
                                                               "\" does not have");
        }

        std::vector<DeviceRow> devices(std::min(kBatchRows, round.seen.size()));
        inBatches(round.seen, devices, [&](std::size_t count) {
            soci::details::prepare_temp_type prepared =
                (sql.prepare
                 << "INSERT INTO devices (site_id, mac, model, firmware, address, mask, name, values_json,"
                    " first_seen, last_seen, state, address_key, mask_key, model_key, firmware_key,"
                    " name_key, search_text) VALUES " +
                        rowsOf("(:site{}, :mac{}, :model{}, :firmware{}, :address{}, :mask{}, :name{},"
                               " :values{}, :first{}, :last{}, 'present', :addressKey{}, :maskKey{},"
                               " :modelKey{}, :firmwareKey{}, :nameKey{}, :search{})",
                               count) +
                        " ON CONFLICT (site_id, mac) DO UPDATE SET model = excluded.model,"
                        " firmware = excluded.firmware, address = excluded.address, mask = excluded.mask,"
                        " name = excluded.name, values_json = excluded.values_json,"
                        " last_seen = excluded.last_seen, state = 'present',"
                        " address_key = excluded.address_key, mask_key = excluded.mask_key,"
                        " model_key = excluded.model_key, firmware_key = excluded.firmware_key,"
                        " name_key = excluded.name_key, search_text = excluded.search_text");
            for (std::size_t i = 0; i < count; ++i) {
                DeviceRow& r = devices[i];
                prepared, soci::use(site), soci::use(r.mac), soci::use(r.model), soci::use(r.firmware),
                    soci::use(r.address), soci::use(r.mask), soci::use(r.name), soci::use(r.values),
                    soci::use(at), soci::use(at), soci::use(r.addressKey.value, r.addressKey.indicator),
                    soci::use(r.maskKey.value, r.maskKey.indicator), soci::use(r.modelKey),
                    soci::use(r.firmwareKey), soci::use(r.nameKey), soci::use(r.search);
            }
            return soci::statement(prepared);
        });
        if (round.changes.empty()) return;

        // Each event's device by its MAC, in the order given (ids follow the rows).
        std::vector<ChangeRow> changes(std::min(kBatchRows, round.changes.size()));
        inBatches(round.changes, changes, [&](std::size_t count) {
            soci::details::prepare_temp_type prepared =
                (sql.prepare
                 << "INSERT INTO device_changes (device_id, at, kind, field, old_value, new_value, reason)"
                    " VALUES " +
                        rowsOf("((SELECT id FROM devices WHERE site_id = :site{} AND mac = :mac{}), :at{},"
                               " :kind{}, :field{}, :old{}, :new{}, :reason{})",
                               count));
            for (std::size_t i = 0; i < count; ++i) {
                ChangeRow& r = changes[i];
                prepared, soci::use(site), soci::use(r.mac), soci::use(at), soci::use(r.kind),
                    soci::use(r.field), soci::use(r.before), soci::use(r.after), soci::use(r.reason);
            }
            return soci::statement(prepared);
        });

        std::string state, mac;
        soci::statement setState =
            (sql.prepare << "UPDATE devices SET state = :state WHERE site_id = :site AND mac = :mac",
             soci::use(state), soci::use(site), soci::use(mac));
        for (const DeviceChange& event : round.changes) {
            if (event.kind != ChangeKind::Vanished && event.kind != ChangeKind::Expired) continue;
            mac = canonicalMac(event.mac);
            state = deviceStateText(event.kind == ChangeKind::Vanished ? DeviceState::Vanished
                                                                       : DeviceState::Expired);
            setState.execute(true);
        }
    });
}

std::vector<StoredChange> SociDeviceRepository::expireDevices(const std::string& site,
                                                              UnixTime lastSeenBefore, UnixTime at,
                                                              const std::string& reason) {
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
        soci::statement mark =
            (sql.prepare << "UPDATE devices SET state = 'expired' WHERE site_id = :site AND mac = :mac",
             soci::use(siteKey), soci::use(mac));
        soci::statement record =
            (sql.prepare << "INSERT INTO device_changes (device_id, at, kind, reason) SELECT id, :at, "
                            "'expired', :reason"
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
    if (!query.filter.empty())
        where.add("d.search_text LIKE :filter ESCAPE '\\'", containsPattern(query.filter));

    return db_.snapshot([&](soci::session& sql) {
        DevicePage page;
        long long total = 0;
        {
            soci::details::prepare_temp_type prepared =
                (sql.prepare << "SELECT COUNT(*) FROM devices d JOIN sites s ON s.id = d.site_id" +
                                    where.text());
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
        // The page's ids are sorted first, narrow rows, and only they are read in full.
        soci::details::prepare_temp_type prepared =
            (sql.prepare
             << std::string(kDeviceColumns) +
                    " JOIN (SELECT d.id AS page_id FROM devices d JOIN sites s ON s.id = d.site_id" +
                    where.text() + " ORDER BY " + order +
                    " LIMIT :limit OFFSET :offset) p ON p.page_id = d.id ORDER BY " + order);
        where.bind(prepared);
        prepared, soci::use(limit), soci::use(offset);
        row.bind(prepared);
        soci::statement select(prepared);
        select.execute();
        while (select.fetch()) page.devices.push_back(row.device());
        return page;
    });
}

std::optional<StoredDevice> SociDeviceRepository::findDevice(const std::string& site,
                                                             const std::string& mac) const {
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
