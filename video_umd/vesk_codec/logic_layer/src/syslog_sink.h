// Copies glog's warnings and worse to the system log.
#ifndef VESK_SYSLOG_SINK_H
#define VESK_SYSLOG_SINK_H

#include <glog/logging.h>

class SyslogSink : public google::LogSink {
 public:
  using google::LogSink::send;
  void send(google::LogSeverity severity, const char* full_filename, const char* base_filename,
            int line, const google::LogMessageTime& time, const char* message,
            size_t message_len) override;

  // The syslog priority for a glog severity; -1 when nothing is sent.
  static int PriorityFor(google::LogSeverity severity);
};

// The library's one sink, registered with glog while glog is initialised.
SyslogSink& TheSyslogSink();

#endif  // VESK_SYSLOG_SINK_H
