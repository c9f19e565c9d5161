// The COM ports of the Win32 port test and the device that the peer plays
// behind each, on the far side of a pseudo-terminal. Shared by the peer
// (a Linux program) and the test (a Windows program under Wine).
#pragma once

namespace peerports {

inline constexpr int Echo = 12;         // sends back every byte it receives; two digits on purpose
inline constexpr int Deaf = 6;          // never reads, so what is written to it piles up
inline constexpr int HangUp = 7;        // hangs up once it has received a byte
inline constexpr int HangUpForRead = 8; // the same, for a second test
inline constexpr int Missing = 9;       // linked to a device that does not exist
inline constexpr int HangUpWaitable = 10; // hangs up too, for a port opened for waiting
inline constexpr int HangUpWaiting = 11;  // the same, for a port asleep on its input

} // namespace peerports
