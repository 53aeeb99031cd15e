#pragma once
// With --json, standard output is a JSON document on every path. A command that stops before it
// printed its document (a refused device, a failed search, a question nobody can answer, a wrong
// utility password, a bad command line) leaves one that says why instead:
//
//   {"command": "assign-ip", "ok": false, "exitStatus": 1,
//    "error": the first line the command wrote on standard error,
//    "messages": [every line it wrote there, as written]}
//
// Standard error still shows every line as it is written; the report only keeps a copy. A command
// whose output is a JSON object per line gets the report as its last line even after others.

#include <memory>
#include <streambuf>
#include <string>

namespace nimbrel::cli {

class JsonFailureReport {
  public:
    /// Copies what is written on std::cerr from now on, and counts what goes to std::cout.
    JsonFailureReport();
    ~JsonFailureReport();
    JsonFailureReport(const JsonFailureReport&) = delete;
    JsonFailureReport& operator=(const JsonFailureReport&) = delete;

    /// After the command `command` ended with `status`: prints the report when it failed and left no
    /// document (or, with `lines`, whatever it printed before). `status` is returned.
    int finish(const std::string& command, int status, bool lines);

  private:
    class Copy;
    std::unique_ptr<Copy> errors_;
    std::unique_ptr<Copy> output_;
    std::streambuf* savedError_;
    std::streambuf* savedOutput_;
};

}  // namespace nimbrel::cli
