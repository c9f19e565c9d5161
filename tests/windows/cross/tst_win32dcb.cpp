// The device control block of each set of line settings, compared byte for
// byte with a block laid out by hand, so that a stray bit in the flags word or
// a field left unset shows; and the platform that picks the XON/XOFF limit.
#include "TestHarness.h"
#include "Win32Dcb.h"
#include "WindowSettings.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <vector>

namespace {

// The block's layout as SetCommState reads it.
static_assert(offsetof(DCB, BaudRate) == 4 && offsetof(DCB, wReserved) == 12 && offsetof(DCB, XonLim) == 14
              && offsetof(DCB, XoffLim) == 16 && offsetof(DCB, ByteSize) == 18 && offsetof(DCB, XonChar) == 21
              && offsetof(DCB, EvtChar) == 25 && offsetof(DCB, wReserved1) == 26);

using Image = std::array<unsigned char, 28>;

// The values that vary between cases. layout() adds those that are the same in every block: the
// length and the XON and XOFF characters.
struct Expected {
    std::uint32_t baudRate;
    std::uint32_t flags;
    std::uint16_t limit;
    std::uint8_t byteSize;
    std::uint8_t parity;
    std::uint8_t stopBits;
};

// Writes the low byte first, as the block is laid out in memory: 38400 is 0x9600, so at offset 4
// it becomes 00 96 00 00. The caller keeps offset + bytes within the 28 bytes of the image.
void put(Image& image, std::size_t offset, std::uint32_t value, std::size_t bytes)
{
    for (std::size_t i = 0; i < bytes; ++i)
        image[offset + i] = static_cast<unsigned char>(value >> (8 * i));
}

Image layout(const Expected& e)
{
    // Starts out as zeros, so the reserved words and the error, end-of-file and event characters
    // are expected to be zero without being named below.
    Image image{};
    put(image, 0, 28, 4);
    put(image, 4, e.baudRate, 4);
    put(image, 8, e.flags, 4);
    // One value serves both limits, at offsets 14 and 16, as each case sets xonLim and xoffLim
    // alike.
    put(image, 14, e.limit, 2);
    put(image, 16, e.limit, 2);
    image[18] = e.byteSize;
    image[19] = e.parity;
    image[20] = e.stopBits;
    image[21] = 17; // XON, DC1
    image[22] = 19; // XOFF, DC3
    return image;
}

const char* fieldAt(std::size_t offset)
{
    struct Field {
        std::size_t offset;
        const char* name;
    };
    static const Field fields[] = {
        {0, "DCBlength"}, {4, "BaudRate"}, {8, "flags"},     {12, "wReserved"}, {14, "XonLim"},
        {16, "XoffLim"},  {18, "ByteSize"}, {19, "Parity"},   {20, "StopBits"},  {21, "XonChar"},
        {22, "XoffChar"}, {23, "ErrorChar"}, {24, "EofChar"}, {25, "EvtChar"},   {26, "wReserved1"},
    };
    const char* name = "";
    // Keeps the last field that starts at or before the offset, so the table must stay in
    // ascending order. Offset 9 gives "flags", since BaudRate starts earlier and wReserved only at
    // 12.
    for (const Field& field : fields) {
        if (field.offset <= offset)
            name = field.name;
    }
    return name;
}

struct Case {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*change)(portio::LineSettings&);
    Expected expected;
};

// Each case changes a fresh copy of the window's settings and names the block that must come out.
// 0x0001 in the flags is fBinary, which is set in every case.
const std::vector<Case> cases = {
    {"the window's settings", [](portio::LineSettings&) {}, {38400, 0x0001, 512, 8, 0, 0}},
    {"DTR on at open", [](portio::LineSettings& s) { s.dtrControl = portio::DtrEnable; },
     {38400, 0x0011, 512, 8, 0, 0}},
    {"RTS held on", [](portio::LineSettings& s) { s.rtsControl = portio::RtsEnable; },
     {38400, 0x1001, 512, 8, 0, 0}},
    {"RTS/CTS handshake",
     [](portio::LineSettings& s) {
         // 0x0004 for CTS output flow and 0x2000 for the RTS handshake, with 0x0001, make 0x2005.
         s.outxCtsFlow = true;
         s.rtsControl = portio::RtsHandshake;
     },
     {38400, 0x2005, 512, 8, 0, 0}},
    {"XON/XOFF both ways", [](portio::LineSettings& s) { s.outX = s.inX = true; }, {38400, 0x0301, 512, 8, 0, 0}},
    {"the driver's defaults at 9600",
     [](portio::LineSettings& s) {
         // DTR enabled is 0x0010 and RTS enabled 0x1000, so the flags are 0x1011.
         s.baudRate = 9600;
         s.dtrControl = portio::DtrEnable;
         s.rtsControl = portio::RtsEnable;
     },
     {9600, 0x1011, 512, 8, 0, 0}},
    {"every flag at once",
     [](portio::LineSettings& s) {
         // 0x2000 for the handshake, 0x0300 for XON/XOFF both ways, 0x0010 for DTR, 0x0004 for CTS
         // and 0x0001 add up to 0x2315.
         s.dtrControl = portio::DtrEnable;
         s.outxCtsFlow = true;
         s.rtsControl = portio::RtsHandshake;
         s.outX = s.inX = true;
     },
     {38400, 0x2315, 512, 8, 0, 0}},
    {"7 data bits, even parity, 2 stop bits at 110",
     [](portio::LineSettings& s) {
         s.baudRate = 110;
         s.byteSize = 7;
         s.parity = 2;
         s.stopBits = 2;
     },
     {110, 0x0001, 512, 7, 2, 2}},
    {"5 data bits, mark parity, 1.5 stop bits at 256000",
     [](portio::LineSettings& s) {
         s.baudRate = 256000;
         s.byteSize = 5;
         s.parity = 3;
         // The block holds a code, not a count: 0 is one stop bit, 1 is one and a half, 2 is two.
         s.stopBits = 1;
     },
     {256000, 0x0001, 512, 5, 3, 1}},
    // The XON/XOFF limits that the rule gives: 512 for a 2048-byte buffer,
    // 4096 for 16384 (and for 131072 on NT 4.0 or later), 32768 for 131072
    // elsewhere.
    {"limit 4096", [](portio::LineSettings& s) { s.xonLim = s.xoffLim = 4096; }, {38400, 0x0001, 4096, 8, 0, 0}},
    {"limit 32768", [](portio::LineSettings& s) { s.xonLim = s.xoffLim = 32768; },
     {38400, 0x0001, 32768, 8, 0, 0}},
};

} // namespace

int main()
{
    harness::Runner runner;
    for (const Case& c : cases) {
        runner.run(std::string("block for ") + c.name, [&c] {
            portio::LineSettings settings = windowSettings();
            c.change(settings);
            const DCB dcb = portio::makeDcb(settings);
            Image actual;
            // Compares raw bytes, not members, so that stray bits and reserved fields count as
            // well. The asserts above put the last word at offset 26, so block and image are both
            // 28 bytes long.
            std::memcpy(actual.data(), &dcb, sizeof dcb);
            const Image expected = layout(c.expected);
            for (std::size_t i = 0; i < actual.size(); ++i) {
                // The first byte that differs ends the case. The message gives its offset and the
                // field it lies in, and the runner goes on with the next case.
                if (actual[i] != expected[i])
                    throw harness::Failure{std::string("byte ") + std::to_string(i) + " (" + fieldAt(i) + ") is "
                                           + harness::shown(int(actual[i])) + ", expected "
                                           + harness::shown(int(expected[i]))};
            }
        });
    }

    runner.run("the platform is NT 4.0 or later, where the limit is capped at 4096", [] {
        CHECK_EQ(portio::platformTag(), std::string("WNT"));
        // The older call packs the same numbers the other way round.
        const DWORD legacy = ::GetVersion();
        // GetVersion has the major version in the low byte and the minor in the next; the expected
        // value has the major above bit 16. Version 6.1 reads 0x0106 there and becomes 0x60001.
        const std::uint32_t expected = (std::uint32_t{LOBYTE(LOWORD(legacy))} << 16) | HIBYTE(LOWORD(legacy));
        CHECK_EQ(portio::platformVersion(), expected);
        // 0x40000 is 4.0 in this packing, major 4 shifted left by 16.
        CHECK(portio::platformVersion() >= 0x40000);
    });

    return runner.finish();
}
