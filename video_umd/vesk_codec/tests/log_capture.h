// Collects the lines the library's loggers hand to glog, so that tests can
// check which messages a failure produced.
#ifndef VESK_TEST_LOG_CAPTURE_H
#define VESK_TEST_LOG_CAPTURE_H

#include <glog/logging.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

// Tests that look for debug lines raise the level before the first logger
// reads it.
inline bool LogEverything() { return setenv("VPU_LOG_LEVEL", "4", 1) == 0; }

class LogCapture : public google::LogSink {
 public:
  using google::LogSink::send;
  void send(google::LogSeverity, const char*, const char*, int, const google::LogMessageTime&,
            const char* message, size_t message_len) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_lines.emplace_back(message, message_len);
  }

  bool Saw(const std::string& needle) {
    std::lock_guard<std::mutex> guard(m_lock);
    for (const std::string& line : m_lines) {
      if (line.find(needle) != std::string::npos) return true;
    }
    return false;
  }

  int Count(const std::string& needle) {
    std::lock_guard<std::mutex> guard(m_lock);
    int count = 0;
    for (const std::string& line : m_lines) count += line.find(needle) != std::string::npos;
    return count;
  }

  void Clear() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_lines.clear();
  }

  // The one capture of the process; it stays registered until exit because
  // glog may still write during teardown.
  static LogCapture& Get() {
    static LogCapture* capture = [] {
      auto* c = new LogCapture;
      google::AddLogSink(c);
      return c;
    }();
    return *capture;
  }

 private:
  std::mutex m_lock;
  std::vector<std::string> m_lines;
};

#endif  // VESK_TEST_LOG_CAPTURE_H
