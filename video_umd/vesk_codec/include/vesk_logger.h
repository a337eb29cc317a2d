// Loggers of libvesk_codec. Every message goes through CLog with a logger
// taken from LoggerManager::GetLogger: "LOGIC_LAYER" for classes, "CMD_LAYER"
// for the command layer. Output goes to glog; warnings and worse also reach
// syslog. The level threshold is 2 unless "VPU_LOG_LEVEL" says otherwise.
#ifndef VESK_LOGGER_H
#define VESK_LOGGER_H

#include <cstdarg>
#include <map>
#include <mutex>
#include <string>

#include "vesk_export.h"

// Lower is more severe.
enum LogLevel : int {
  VPU_LOG_CRITICAL = 0,
  VPU_LOG_ERROR = 1,
  VPU_LOG_WARNING = 2,
  VPU_LOG_INFO = 3,
  VPU_LOG_DEBUG = 4,
};

// ANSI colour sequences put in front of each line.
extern VESK_EXPORT const char* kRED;
extern VESK_EXPORT const char* kGREEN;
extern VESK_EXPORT const char* kYELLOW;
extern VESK_EXPORT const char* kBLUE;
extern VESK_EXPORT const char* kCYAN;
extern VESK_EXPORT const char* kRESET;

class VESK_EXPORT Logger {
 public:
  explicit Logger(const std::string& name) : m_name(name) {}
  virtual ~Logger() = default;
  virtual void Log(const std::string& file, const std::string& function, int line, LogLevel level,
                   const std::string& format, va_list args) = 0;

 protected:
  std::string m_name;
};

class VESK_EXPORT LinuxLogger : public Logger {
 public:
  explicit LinuxLogger(const std::string& name);
  ~LinuxLogger() override;
  void Log(const std::string& file, const std::string& function, int line, LogLevel level,
           const std::string& format, va_list args) override;
  void SetLogLevelFromEnv(const std::string& variable);

 private:
  int m_threshold = VPU_LOG_WARNING;
};

class VESK_EXPORT LoggerManager {
 public:
  // The logger registered under name, created on first use; never null.
  // The manager owns it: callers neither keep nor delete it.
  static Logger* GetLogger(const std::string& name);

  ~LoggerManager();

 private:
  LoggerManager() = default;
  LoggerManager(const LoggerManager&) = delete;
  LoggerManager& operator=(const LoggerManager&) = delete;

  std::map<std::string, Logger*> m_loggers;
  std::mutex m_mutex;
};

// Formats and writes one message through logger. file, function and format
// must not be null; call sites pass __FILE__, __func__ and __LINE__.
VESK_EXPORT void CLog(Logger* logger, LogLevel level, const char* file, const char* function,
                      int line, const char* format, ...)
    __attribute__((format(printf, 6, 7)));

#endif  // VESK_LOGGER_H
