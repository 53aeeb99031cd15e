/*
 * Puts a pass-through buffer in front of std::cerr and std::cout for the life of the object, then
 * builds a failure report from what went through. The error side keeps cleaned lines for the
 * messages, the output side only counts bytes, and finish uses that count to tell whether a
 * document was already started. finish must therefore run after the command's output and before
 * the destructor puts the old buffers back.
 */
#include "cli/JsonFailureReport.h"

#include <json/json.h>

#include <iostream>
#include <vector>

#include "cli/Context.h"
#include "engine/ShownText.h"
#include "platform/ThreadAnnotations.h"

namespace nimbrel::cli {

namespace {

// Enough for any command's reasons; a flood of device lines is not repeated in full.
constexpr std::size_t kKeptLines = 200;
constexpr std::size_t kKeptLineLength = 2000;

}  // namespace

/// Passes everything on to `target`; keeps the lines (as a terminal shows them: a carriage return
/// starts the line again, escape sequences are dropped) when `keep`, and counts the bytes.
class JsonFailureReport::Copy final : public std::streambuf {
  public:
    Copy(std::streambuf* target, bool keep) : target_(target), keep_(keep) {}

    std::size_t written() {
        MutexLock guard(mutex_);
        return written_;
    }
    std::vector<std::string> lines() {
        MutexLock guard(mutex_);
        std::vector<std::string> all = lines_;
        // A last line without a newline counts too, so the result can hold one more than
        // kKeptLines.
        if (!current_.empty()) all.push_back(current_);
        return all;
    }

  protected:
    int overflow(int c) override {
        if (c == traits_type::eof()) return traits_type::not_eof(c);
        const char one = traits_type::to_char_type(c);
        // No put area is set up, so single characters arrive here; sending them through xsputn
        // keeps counting and line keeping in one place.
        return xsputn(&one, 1) == 1 ? c : traits_type::eof();
    }
    std::streamsize xsputn(const char* text, std::streamsize count) override {
        MutexLock guard(mutex_);
        written_ += static_cast<std::size_t>(count);
        if (keep_) {
            for (std::streamsize i = 0; i < count; ++i) take(text[i]);
        }
        // Forwarded under the lock, so the kept copy and the target see concurrent writes in the
        // same order.
        return target_->sputn(text, count);
    }
    int sync() override { return target_->pubsync(); }

  private:
    void take(char c) NIMBREL_REQUIRES(mutex_) {
        // A sequence ends at its first ASCII letter: in ESC [ K the K closes it and is dropped as
        // well. The state is a member because a sequence may be split over two writes.
        if (inEscape_) {
            inEscape_ = !((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
            return;
        }
        switch (c) {
            case '\033':
                inEscape_ = true;
                return;
            case '\r':
                current_.clear();
                return;
            case '\n':
                if (lines_.size() < kKeptLines) lines_.push_back(current_);
                current_.clear();
                return;
            default:
                if (current_.size() < kKeptLineLength) current_.push_back(c);
        }
    }

    std::streambuf* const target_;
    const bool keep_;
    Mutex mutex_;
    std::size_t written_ NIMBREL_GUARDED_BY(mutex_) = 0;
    std::vector<std::string> lines_ NIMBREL_GUARDED_BY(mutex_);
    std::string current_ NIMBREL_GUARDED_BY(mutex_);
    bool inEscape_ NIMBREL_GUARDED_BY(mutex_) = false;
};

// Each Copy takes the stream's buffer before the swap, and rdbuf returns that same buffer to be
// saved for the destructor.
JsonFailureReport::JsonFailureReport()
    : errors_(std::make_unique<Copy>(std::cerr.rdbuf(), true)),
      output_(std::make_unique<Copy>(std::cout.rdbuf(), false)),
      savedError_(std::cerr.rdbuf(errors_.get())),
      savedOutput_(std::cout.rdbuf(output_.get())) {}

JsonFailureReport::~JsonFailureReport() {
    // The old buffers go back before the members are destroyed, so neither stream is left pointing
    // at a freed Copy.
    std::cout.flush();
    std::cerr.rdbuf(savedError_);
    std::cout.rdbuf(savedOutput_);
}

int JsonFailureReport::finish(const std::string& command, int status, bool lines) {
    // With status 1 and 40 bytes already on standard output, the report is left out unless `lines`
    // is set.
    if (status == kExitOk || (output_->written() > 0 && !lines)) return status;
    const std::vector<std::string> messages = errors_->lines();
    Json::Value report(Json::objectValue);
    report["command"] = command;
    report["ok"] = false;
    report["exitStatus"] = status;
    report["error"] = messages.empty() ? std::string("failed without a message") : messages.front();
    Json::Value all(Json::arrayValue);
    for (const std::string& line : messages) all.append(line);
    report["messages"] = all;
    Json::StreamWriterBuilder writer;
    // An empty indentation makes the writer put the whole object on one line, as output with one
    // object per line needs.
    writer["indentation"] = lines ? "" : "  ";
    std::cout << jsonText(report, writer) << '\n' << std::flush;
    return status;
}

}  // namespace nimbrel::cli
