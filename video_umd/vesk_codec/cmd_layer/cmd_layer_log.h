// Every failure of the command layer is one error line on the "CMD_LAYER"
// logger, naming the source of the core whose builder or reader failed.
#ifndef VESK_CODEC_CMD_LAYER_CMD_LAYER_LOG_H
#define VESK_CODEC_CMD_LAYER_CMD_LAYER_LOG_H

#include "vesk_logger.h"

#define CMD_LAYER_LOG_ERROR(file, function, ...) \
  CLog(LoggerManager::GetLogger("CMD_LAYER"), VPU_LOG_ERROR, (file), (function), __LINE__, __VA_ARGS__)

#endif  // VESK_CODEC_CMD_LAYER_CMD_LAYER_LOG_H
