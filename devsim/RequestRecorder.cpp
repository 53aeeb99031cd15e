/*
 * Turns what the simulated devices receive into a log of JSON objects, one per line. Each public
 * method builds its complete line in a local string and passes it to one locked write, so lines
 * from different threads cannot mix. Text from outside goes through an escaping step or is written
 * as hexadecimal, which keeps line breaks and binary data from splitting a record.
 */
#include "devsim/RequestRecorder.h"

#include <arpa/inet.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

#include "protocol/ByteOrder.h"
#include "protocol/Discovery.h"

namespace nimbrel::devsim {

namespace {

constexpr std::size_t kRequestIpOffset = 46;
constexpr std::size_t kRequestIpSize = 16;

std::string addressText(in_addr a) {
    // Zeroed, so a failed conversion gives empty text.
    char buf[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a, buf, sizeof buf);
    return buf;
}

// The address slot holds whatever the sender put there, so it is escaped byte by byte.
void appendJsonString(std::string& out, std::string_view s) {
    out += '"';
    for (const char c : s) {
        // A plain char may be negative, which would break the range test and the escape.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u > 0x7e) {
            char esc[7];
            std::snprintf(esc, sizeof esc, "\\u%04x", u);
            out += esc;
        } else {
            out += c;
        }
    }
    out += '"';
}

}  // namespace

RequestRecorder::RequestRecorder(const std::filesystem::path& path) {
    // No other thread can hold the object yet; the lock meets the guarded-by rule on `out_`.
    MutexLock guard(mutex_);
    out_.open(path, std::ios::trunc);
    if (!out_) throw std::runtime_error("cannot open record file " + path.string());
}

// Writes the real datagram length, which may exceed the number of bytes kept.
void RequestRecorder::record(const ReceivedDatagram& d) {
    const auto bytes = d.bytes;
    std::string line = "{\"from\":\"" + addressText(d.from.sin_addr) +
                       "\",\"fromPort\":" + std::to_string(ntohs(d.from.sin_port)) + ",\"to\":\"" +
                       addressText(d.to) + "\",\"ifindex\":" + std::to_string(d.ifindex) +
                       ",\"length\":" + std::to_string(d.length) + ",\"requestIp\":";
    appendJsonString(line, slotText(bytes, kRequestIpOffset, kRequestIpSize));
    line += ",\"command\":";
    // The test uses the bytes actually held, since both bytes of the command must be there to be
    // read. A shorter datagram is still recorded, with a null command.
    line +=
        bytes.size() >= wire::kCommand + 2 ? std::to_string(readBe16(bytes.data() + wire::kCommand)) : "null";
    line += "}\n";
    write(line);
}

void RequestRecorder::recordCommand(std::string_view device, const FrameHeader& header, bool readable,
                                    const std::optional<std::string>& user) {
    std::string line = "{\"tcp\":true,\"device\":";
    appendJsonString(line, device);
    // An unreadable frame gets null for command and group, so a reader cannot take undeciphered
    // values for real ones.
    line += ",\"command\":" + (readable ? std::to_string(header.command) : std::string("null")) +
            ",\"group\":" + (readable ? std::to_string(header.group) : std::string("null")) +
            ",\"sequence\":" + std::to_string(header.sequence) + ",\"kind\":" + std::to_string(header.kind);
    // No user leaves the field out, while an empty user is written as an empty string; a reader
    // can tell the two apart.
    if (user) {
        line += ",\"user\":";
        appendJsonString(line, *user);
    }
    line += "}\n";
    write(line);
}

// Each triple becomes an array of three strings in the order received, as in
// "set":[["board","deviceName","x"]]. No triples give an empty array.
void RequestRecorder::recordSet(std::string_view device, const std::vector<SetInfoPair>& triples) {
    std::string line = "{\"tcp\":true,\"device\":";
    appendJsonString(line, device);
    line += ",\"set\":[";
    for (std::size_t i = 0; i < triples.size(); ++i) {
        if (i > 0) line += ",";
        line += "[";
        appendJsonString(line, triples[i].section);
        line += ",";
        appendJsonString(line, triples[i].key);
        line += ",";
        appendJsonString(line, triples[i].value);
        line += "]";
    }
    line += "]}\n";
    write(line);
}

void RequestRecorder::recordLogin(std::string_view device, bool accepted, std::string_view user) {
    std::string line = "{\"tcp\":true,\"device\":";
    appendJsonString(line, device);
    line += accepted ? ",\"login\":\"accepted\",\"user\":" : ",\"login\":\"refused\",\"user\":";
    appendJsonString(line, user);
    line += "}\n";
    write(line);
}

void RequestRecorder::recordLocate(std::string_view device, bool on) {
    std::string line = "{\"tcp\":true,\"device\":";
    appendJsonString(line, device);
    line += on ? ",\"locate\":true}\n" : ",\"locate\":false}\n";
    write(line);
}

void RequestRecorder::recordFirmware(std::string_view device, std::uint32_t size, std::string_view md5) {
    std::string line = "{\"tcp\":true,\"device\":";
    appendJsonString(line, device);
    line += ",\"firmware\":{\"size\":" + std::to_string(size) + ",\"md5\":";
    appendJsonString(line, md5);
    // The first brace closes the firmware object, the second the record.
    line += "}}\n";
    write(line);
}

void RequestRecorder::recordWeb(std::string_view device, std::string_view method, std::string_view target,
                                int status, const std::map<std::string, std::string>& headers,
                                std::string_view body) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string line = "{\"web\":true,\"device\":";
    appendJsonString(line, device);
    line += ",\"method\":";
    appendJsonString(line, method);
    line += ",\"target\":";
    appendJsonString(line, target);
    line += ",\"status\":" + std::to_string(status) + ",\"headers\":{";
    bool first = true;
    // The map is sorted by name, so headers come out in that order and not in the order sent.
    for (const auto& [name, value] : headers) {
        if (!first) line += ',';
        first = false;
        appendJsonString(line, name);
        line += ':';
        appendJsonString(line, value);
    }
    line += "},\"bodyHex\":\"";
    // Two digits per byte, high half first: the letter A followed by a line feed becomes 410a.
    for (const char c : body) {
        const auto u = static_cast<unsigned char>(c);
        line += kHex[u >> 4];
        line += kHex[u & 0xf];
    }
    line += "\"}\n";
    write(line);
}

// The line is finished before the lock is taken, so threads wait only for the write and the flush.
void RequestRecorder::write(const std::string& line) {
    MutexLock guard(mutex_);
    out_ << line << std::flush;
}

}  // namespace nimbrel::devsim
