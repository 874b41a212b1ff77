#pragma once

// The box's serial line, for both transfer methods: 19200 baud, 8 data bits, no parity, 1 stop
// bit. A byte takes 10 bits on the line with its start and stop bits.
inline constexpr int kLineBaud = 19200;
inline constexpr int kLineBitsPerByte = 10;
