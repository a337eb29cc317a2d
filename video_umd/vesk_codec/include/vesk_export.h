/*
 * Marks what libvesk_codec exports. The library is built with hidden
 * visibility: only declarations carrying VESK_EXPORT leave it.
 */
#ifndef VESK_EXPORT_H
#define VESK_EXPORT_H

#define VESK_EXPORT __attribute__((visibility("default")))

#endif /* VESK_EXPORT_H */
