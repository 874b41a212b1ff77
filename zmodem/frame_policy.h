#pragma once

#include <cstdint>

// How the sender cuts a file into frames and subpackets. On a clean line a frame carries
// kFrameWindow data bytes in subpackets of kBlockLength, the last of them asking for a ZACK;
// the file's last subpacket (shorter than a block, possibly empty) ends the data. The sender
// follows this policy, and so does every estimate of what a transfer puts on the line.
inline constexpr int kZBlockLength = 128;
inline constexpr int kZFrameWindow = 512;

// The end the sender gives the data subpacket of `n` bytes it is about to send:
//   endOfData     the subpacket is the file's last;
//   acknowledged  the receiver has acknowledged data of this file already;
//   resync        it is the first subpacket after a ZRPOS the sender obeyed;
//   budget        what the frame's window has left, reduced here by `n`.
// ZCRCW ends the frame and asks for a ZACK, ZCRCE ends the data without asking, ZCRCG goes on.
uint8_t ZSubpacketEnd(bool endOfData, bool acknowledged, bool resync, int& budget, uint32_t n);

// What one clean ZModem file transfer puts on the line, counted with the engine's own framing
// and escapes: the sender's side as this sender works, the receiver's as the box's receiver
// answers (an invitation, a ZRPOS, XON and a ZACK for each frame, an invitation after ZEOF,
// the closing ZFIN exchange).
struct TZFileLineBytes {
  uint64_t sender = 0;
  uint64_t receiver = 0;
};
TZFileLineBytes ZFileLineBytes(const uint8_t* data, uint32_t length);
