#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <glog/logging.h>

#include "os_calls.h"
#include "syslog_sink.h"
#include "vesk_logger.h"

const char* kRED = "\x1b[31m";
const char* kGREEN = "\x1b[32m";
const char* kYELLOW = "\x1b[33m";
const char* kBLUE = "\x1b[34m";
const char* kCYAN = "\x1b[36m";
const char* kRESET = "\x1b[0m";

namespace {

// Constructed when the library loads, destroyed at process exit.
SyslogSink g_syslog_sink;

// Shared by every LinuxLogger; changed only under the manager's mutex or at exit.
bool g_glog_initialised = false;

constexpr size_t kMessageBufferSize = 1024;

// glog's program name; written only while g_glog_initialised is false.
char g_program_name[256];

}  // namespace

SyslogSink& TheSyslogSink() { return g_syslog_sink; }

int SyslogSink::PriorityFor(google::LogSeverity severity) {
  switch (severity) {
    case google::GLOG_WARNING:
      return LOG_WARNING;
    case google::GLOG_ERROR:
      return LOG_ERR;
    case google::GLOG_FATAL:
      return LOG_CRIT;
    default:
      return severity <= google::GLOG_INFO ? -1 : LOG_INFO;
  }
}

void SyslogSink::send(google::LogSeverity severity, const char* /*full_filename*/,
                      const char* /*base_filename*/, int /*line*/,
                      const google::LogMessageTime& /*time*/, const char* message,
                      size_t message_len) {
  int priority = PriorityFor(severity);
  if (priority < 0) return;
  // glog's text is not terminated where message_len ends.
  std::string text(message, message_len);
  OsCalls().Syslog(priority, text.c_str());
}

LinuxLogger::LinuxLogger(const std::string& name) : Logger(name) {
  if (!g_glog_initialised) {
    FLAGS_colorlogtostderr = true;
    FLAGS_alsologtostderr = true;
    // glog keeps the pointer it is given as the program name, and the first
    // logger may die before glog's last use of it: give it a copy in static
    // storage, which needs no freeing and outlives every logger.
    std::snprintf(g_program_name, sizeof(g_program_name), "%s", name.c_str());
    google::InitGoogleLogging(g_program_name);
    google::AddLogSink(&TheSyslogSink());
    g_glog_initialised = true;
  }
  m_threshold = VPU_LOG_WARNING;
  SetLogLevelFromEnv("VPU_LOG_LEVEL");
}

LinuxLogger::~LinuxLogger() {
  if (g_glog_initialised) {
    google::RemoveLogSink(&TheSyslogSink());
    google::ShutdownGoogleLogging();
    g_glog_initialised = false;
  }
}

void LinuxLogger::SetLogLevelFromEnv(const std::string& variable) {
  const char* value = std::getenv(variable.c_str());
  if (value == nullptr) return;
  m_threshold = static_cast<int>(std::strtol(value, nullptr, 10));
}

void LinuxLogger::Log(const std::string& file, const std::string& function, int line,
                      LogLevel level, const std::string& format, va_list args) {
  std::string location = m_name + ": " + file + ":" + function + " ";

  char text[kMessageBufferSize];
  va_list copy;
  va_copy(copy, args);
  std::vsnprintf(text, sizeof(text), format.c_str(), copy);
  va_end(copy);

  if (level > m_threshold) return;

  struct Style {
    const char* colour;
    google::LogSeverity severity;
  };
  // Indexed by level; glog's FATAL is never used, so no level ends the process.
  const Style styles[] = {{kRED, google::GLOG_ERROR},
                          {kRED, google::GLOG_ERROR},
                          {kYELLOW, google::GLOG_WARNING},
                          {kGREEN, google::GLOG_INFO},
                          {kCYAN, google::GLOG_INFO}};
  if (level < VPU_LOG_CRITICAL || level > VPU_LOG_DEBUG) return;
  const Style& style = styles[level];
  google::LogMessage message(location.c_str(), line, style.severity);
  message.stream() << style.colour << " " << text << " " << kRESET;
}

Logger* LoggerManager::GetLogger(const std::string& name) {
  static LoggerManager manager;
  std::lock_guard<std::mutex> lock(manager.m_mutex);
  auto found = manager.m_loggers.find(name);
  if (found != manager.m_loggers.end()) return found->second;
  Logger* logger = new LinuxLogger(name);
  manager.m_loggers.emplace(name, logger);
  return logger;
}

LoggerManager::~LoggerManager() {
  for (auto& entry : m_loggers) delete entry.second;
  m_loggers.clear();
}

void CLog(Logger* logger, LogLevel level, const char* file, const char* function, int line,
          const char* format, ...) {
  va_list args;
  va_start(args, format);
  logger->Log(file, function, line, level, format, args);
  va_end(args);
}
