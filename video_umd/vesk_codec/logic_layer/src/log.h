// Call-site shorthands for the two loggers of the library. Each message asks
// the manager for its logger anew; nobody keeps the pointer.
#ifndef VESK_LOG_H
#define VESK_LOG_H

#include "vesk_logger.h"

#define LOGIC_LOG(level, ...) \
  CLog(LoggerManager::GetLogger("LOGIC_LAYER"), (level), __FILE__, __func__, __LINE__, __VA_ARGS__)

#define CMD_LOG(level, ...) \
  CLog(LoggerManager::GetLogger("CMD_LAYER"), (level), __FILE__, __func__, __LINE__, __VA_ARGS__)

#endif  // VESK_LOG_H
