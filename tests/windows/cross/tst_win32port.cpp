// The Win32 port layer on COM ports that a peer plays on the far side of
// pseudo-terminals (see PeerPorts.h). Where Wine on a pseudo-terminal cannot
// behave as Windows on a serial port, the case says so and is skipped.
#include "PeerPorts.h"
#include "TestHarness.h"
#include "Win32Dcb.h"
#include "WindowSettings.h"

#include <string>
#include <vector>

namespace {

using portio::Handle;
using portio::InvalidHandle;

// The time-outs that the driver sets: reads return at once with what is
// waiting, a write gives up after 10 ms.
constexpr portio::Timeouts DriverTimeouts{1, 0, 1, 0, 10};
// The two pairs that the purge cases use on their own, joined: 0x000A for input and 0x0005 for
// output give 0x000F.
constexpr std::uint32_t PurgeAll = 0x000F;

// Wine's ntdll.dll exports wine_get_version and Windows' does not. The cases ask this only to
// choose between a skip and a failure, so on Windows each check stays strict.
bool underWine()
{
    // GetModuleHandleA takes no reference on the module, so there is nothing to free.
    const HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

// An open port that closes when it goes out of scope.
class Port {
public:
    // A failed open is not reported here: the object then holds InvalidHandle. The cases on a
    // missing device and on a second open depend on that; the others find out through configure()
    // or a check of their own.
    explicit Port(int number, portio::OpenMode mode = portio::OpenMode::Synchronous)
        : handle(portio::openLocation(portio::portLocation(number), mode))
    {
    }
    ~Port() { portio::close(handle); }
    // The destructor closes the handle, so a copy would close it a second time.
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;
    // Lends the handle to the portio calls; it is good only while this object lives.
    operator Handle() const { return handle; }
    // For calling Win32 directly, so that GetCommState can show what the port holds without going
    // through the layer under test.
    HANDLE native() const { return reinterpret_cast<HANDLE>(handle); }

private:
    Handle handle;
};

// Sets an open port up as the driver does; every step must succeed.
void configure(Handle port, const portio::LineSettings& settings = windowSettings())
{
    // Names a failed open as the cause, before the steps below fail for the same reason.
    CHECK(port != InvalidHandle);
    CHECK(portio::applyLineSettings(port, settings));
    // Many cases open the same Echo port; bytes left over from an earlier one would upset the
    // exact queue counts that follow.
    CHECK(portio::purge(port, PurgeAll));
    CHECK(portio::setupQueues(port, 2048, 2048));
    // Must come before the first transfer: the cases rely on an empty read returning at once and
    // on a write to a deaf peer ending.
    CHECK(portio::setTimeouts(port, DriverTimeouts));
}

// Waits until at least `count` bytes are in the input queue, or two seconds
// have passed; returns the last count seen.
std::uint32_t waitForInput(Handle port, std::uint32_t count)
{
    std::uint32_t seen = 0;
    // Adds up the sleeps asked for, not the time on a clock: 400 rounds of 5 ms. Sleep may take
    // longer, so two seconds is the least that a failing wait lasts.
    for (int waited = 0; waited < 2000; waited += 5) {
        const portio::QueueCounts counts = portio::queueCounts(port);
        // A failed query must not pass for an empty queue.
        CHECK(counts.ok);
        seen = counts.inQueue;
        // More than `count` also ends the wait. Callers compare the result for equality, so
        // surplus bytes seen by then still fail the case.
        if (seen >= count)
            break;
        ::Sleep(5);
    }
    // Running out of time is no failure here; the short count goes back, and the caller's
    // comparison fails on it.
    return seen;
}

// One write call must take everything within the write time-out; a short count is a failure and is
// not retried.
void writeAll(Handle port, const std::string& data)
{
    const portio::WriteResult result = portio::write(port, data.data(), static_cast<std::uint32_t>(data.size()));
    CHECK_EQ(result.written, static_cast<std::uint32_t>(data.size()));
    CHECK(!result.deviceGone);
}

// Makes a single read call and returns what it gave, perhaps an empty string. To get a whole
// message, call waitForInput() first.
std::string readUpTo(Handle port, std::uint32_t count)
{
    std::string buffer(count, '\0');
    const std::int64_t got = portio::read(port, buffer.data(), count);
    // Must precede the resize: a result of -1, cast to size_t, would ask for an enormous string.
    CHECK(got >= 0);
    buffer.resize(static_cast<std::size_t>(got));
    return buffer;
}

// Writes single bytes to a peer that hangs up on the first one, until the
// write fails; the result of the failing write.
portio::WriteResult writeUntilRefused(Handle port)
{
    // If the peer never hangs up, the last successful write is returned with `written` at 1, so
    // the callers' checks fail rather than loop for ever.
    portio::WriteResult result;
    for (int waited = 0; waited < 2000; waited += 10) {
        result = portio::write(port, "x", 1);
        // A write that merely timed out with nothing taken ends the loop as well; callers
        // therefore look at `deviceGone` too.
        if (result.written == 0)
            break;
        ::Sleep(10);
    }
    return result;
}

struct ReadBack {
    const char* name;
    portio::LineSettings settings;
};

// Each entry starts from the window's settings and changes only what its name says, so a mismatch
// points at the changed fields.
std::vector<ReadBack> readBackCases()
{
    portio::LineSettings fast = windowSettings();
    fast.baudRate = 115200;
    // The DCB's code, not a count: 0 is one stop bit, 1 is one and a half, 2 is two.
    fast.stopBits = 2;
    portio::LineSettings xonXoff = windowSettings();
    xonXoff.baudRate = 9600;
    xonXoff.outX = xonXoff.inX = true;
    portio::LineSettings handshake = windowSettings();
    handshake.baudRate = 57600;
    handshake.outxCtsFlow = true;
    handshake.rtsControl = portio::RtsHandshake;
    return {{"the window's settings", windowSettings()},
            {"115200 with two stop bits", fast},
            {"XON/XOFF at 9600", xonXoff},
            {"RTS/CTS at 57600", handshake}};
}

struct Mode {
    // Added to the end of a case's name, so that the two runs of one case can be told apart.
    const char* name;
    portio::OpenMode mode;
    int hangUp; // a peer that hangs up, one for each mode
};

// Transfers behave alike whether or not the port is opened for waiting.
constexpr Mode modes[] = {{"", portio::OpenMode::Synchronous, peerports::HangUp},
                          {" (waitable)", portio::OpenMode::Waitable, peerports::HangUpWaitable}};

// The port's readiness event: whether it is signalled within `ms`.
bool signalledWithin(Handle port, DWORD ms)
{
    const HANDLE ready = static_cast<HANDLE>(portio::readinessEvent(port));
    // Waiting on a null handle fails at once, which would look like "not signalled" and let the
    // checks for silence pass.
    CHECK(ready != nullptr);
    return ::WaitForSingleObject(ready, ms) == WAIT_OBJECT_0;
}

} // namespace

// Each case opens its ports inside its own lambda, so they are closed before the next case opens
// the same number.
int main()
{
    using namespace peerports;
    harness::Runner runner;

    // The inner block closes the first port before the second open; the echo then shows that the
    // reopened port really transfers.
    runner.run("a port opens with the driver's settings, closes and opens again", [] {
        {
            Port port(Echo);
            configure(port);
        }
        Port again(Echo);
        configure(again);
        writeAll(again, "again");
        CHECK_EQ(waitForInput(again, 5), 5u);
        CHECK_EQ(readUpTo(again, 5), std::string("again"));
    });

    for (const ReadBack& c : readBackCases()) {
        runner.run(std::string("the port holds the settings: ") + c.name, [&c] {
            Port port(Echo);
            configure(port, c.settings);
            DCB held{};
            // GetCommState needs the structure's size filled in beforehand.
            held.DCBlength = sizeof held;
            CHECK(::GetCommState(port.native(), &held));
            CHECK_EQ(held.BaudRate, c.settings.baudRate);
            CHECK_EQ(held.ByteSize, c.settings.byteSize);
            CHECK_EQ(held.Parity, c.settings.parity);
            CHECK_EQ(held.StopBits, c.settings.stopBits);
            CHECK_EQ(held.fBinary, 1u);
            CHECK_EQ(held.fOutX, c.settings.outX ? 1u : 0u);
            CHECK_EQ(held.fInX, c.settings.inX ? 1u : 0u);
            CHECK_EQ(held.fOutxCtsFlow, c.settings.outxCtsFlow ? 1u : 0u);
        });
    }

    runner.run("the port holds DTR and RTS off", [] {
        Port port(Echo);
        configure(port);
        DCB held{};
        held.DCBlength = sizeof held;
        CHECK(::GetCommState(port.native(), &held));
        // Only the pair of both lines on is put down to Wine. One line on alone still fails, under
        // Wine too.
        if (underWine() && held.fDtrControl == DTR_CONTROL_ENABLE && held.fRtsControl == RTS_CONTROL_ENABLE)
            harness::skip("Wine cannot read a pseudo-terminal's modem lines and reports DTR and RTS as on");
        CHECK_EQ(held.fDtrControl, unsigned(DTR_CONTROL_DISABLE));
        CHECK_EQ(held.fRtsControl, unsigned(RTS_CONTROL_DISABLE));
    });

    runner.run("a port whose device does not exist does not open, and says so", [] {
        Port port(Missing);
        CHECK_EQ(static_cast<Handle>(port), InvalidHandle);
        // Fetched straight after the open, before another call can replace the error.
        const portio::Error error = portio::lastError();
        CHECK(error.kind == portio::ErrorKind::NoDevice);
        CHECK(!error.text.empty());
    });

    // Wine on a pseudo-terminal takes no other size than 8 data bits
    // reliably, so only refusals are checked here; the pairings that are
    // taken are checked on Linux.
    const struct {
        std::uint8_t byteSize;
        // The DCB's code again, so 1 stands for 1.5 stop bits. Windows takes 1.5 only with 5 data
        // bits, and does not take 2 with 5.
        std::uint8_t stopBits;
        const char* name;
    } refusedFrames[] = {{8, 1, "8 data bits with 1.5 stop bits"},
                         {6, 1, "6 data bits with 1.5 stop bits"},
                         {5, 2, "5 data bits with 2 stop bits"}};
    for (const auto& f : refusedFrames) {
        runner.run(std::string(f.name) + " are refused, as Windows refuses them", [&f] {
            Port port(Echo);
            CHECK(port != InvalidHandle);
            portio::LineSettings settings = windowSettings();
            settings.byteSize = f.byteSize;
            settings.stopBits = f.stopBits;
            // Called directly because configure() demands success.
            const bool taken = portio::applyLineSettings(port, settings);
            CHECK(!taken);
            CHECK(portio::lastError().kind == portio::ErrorKind::UnsupportedSettings);
            CHECK_EQ(portio::lastError().code, int(ERROR_INVALID_PARAMETER));
        });
    }

    runner.run("a port already held is refused a second time", [] {
        Port first(Echo);
        CHECK(first != InvalidHandle);
        Port second(Echo);
        // Skips only when the second open succeeded; a refusal under Wine goes on to the check and
        // passes.
        if (second != InvalidHandle && underWine())
            harness::skip("Wine grants a second exclusive open of a COM port; Windows refuses it");
        CHECK_EQ(static_cast<Handle>(second), InvalidHandle);
    });

    for (const Mode& m : modes) {
        runner.run(std::string("every byte value goes out and comes back, counted in the input queue") + m.name, [&m] {
            Port port(Echo, m.mode);
            configure(port);
            // All 256 values, so that a byte treated specially on the way shows up, such as 0x00,
            // or 0x11 and 0x13, which are XON and XOFF.
            std::string all(256, '\0');
            for (int i = 0; i < 256; ++i)
                all[i] = static_cast<char>(i);
            writeAll(port, all);
            CHECK_EQ(waitForInput(port, 256), 256u);
            CHECK(readUpTo(port, 256) == all);
            CHECK_EQ(portio::queueCounts(port).inQueue, 0u);
        });

        runner.run(std::string("a read takes no more than it asks for, and nothing when nothing waits") + m.name, [&m] {
            Port port(Echo, m.mode);
            configure(port);
            writeAll(port, "0123456789");
            // All ten bytes must have arrived before the first read, or the counts below would
            // depend on timing: 10 less 4 leaves 6, and asking for 100 then gives those 6.
            CHECK_EQ(waitForInput(port, 10), 10u);
            CHECK_EQ(readUpTo(port, 4), std::string("0123"));
            CHECK_EQ(portio::queueCounts(port).inQueue, 6u);
            CHECK_EQ(readUpTo(port, 100), std::string("456789"));
            CHECK_EQ(readUpTo(port, 100), std::string(""));
        });

        runner.run(std::string("a write to a device that does not read ends at the time-out with a short count") + m.name,
                   [&m] {
                       Port port(Deaf, m.mode);
                       configure(port);
                       // 1 MiB, far more than the 2048-byte output queue asked for, so that the
                       // write cannot finish within its 10 ms.
                       const std::string block(1 << 20, 'w');
                       const portio::WriteResult first =
                           portio::write(port, block.data(), static_cast<std::uint32_t>(block.size()));
                       CHECK(first.written > 0);
                       CHECK(first.written < block.size());
                       CHECK(!first.deviceGone);
                       // The way out may already be full, so nothing at all may be taken; even
                       // then a time-out must not count as a lost device.
                       const portio::WriteResult full = portio::write(port, block.data(), 4096);
                       CHECK(full.written < 4096);
                       CHECK(!full.deviceGone);
                   });

        runner.run(std::string("a write after the device hung up reports it gone") + m.name, [&m] {
            Port port(m.hangUp, m.mode);
            configure(port);
            const portio::WriteResult refused = writeUntilRefused(port);
            CHECK_EQ(refused.written, 0u);
            CHECK(refused.failed);
            CHECK(refused.deviceGone);
            CHECK(portio::lastError().kind == portio::ErrorKind::DeviceGone);
        });
    }

    runner.run("a port opened for polling has no readiness event", [] {
        Port port(Echo);
        configure(port);
        CHECK(portio::readinessEvent(port) == nullptr);
        // With no event to set up, the call still succeeds, so a polling caller needs no special
        // case.
        CHECK(portio::awaitInput(port));
    });

    runner.run("a waitable port's event stays clear while the device is silent and signals at its input", [] {
        Port port(Echo, portio::OpenMode::Waitable);
        configure(port);
        CHECK(portio::awaitInput(port));
        CHECK(!signalledWithin(port, 300));
        writeAll(port, "ping");
        CHECK(signalledWithin(port, 2000));
        // The signal tells only that input began; the rest of "ping" may still be on its way.
        CHECK_EQ(waitForInput(port, 4), 4u);
        CHECK_EQ(readUpTo(port, 100), std::string("ping"));
        CHECK(portio::awaitInput(port));
        CHECK(!signalledWithin(port, 300));
        // A second round: the wait is set again after each wake.
        writeAll(port, "pong");
        CHECK(signalledWithin(port, 2000));
    });

    runner.run("input left unread signals the event again at once", [] {
        Port port(Echo, portio::OpenMode::Waitable);
        configure(port);
        // The byte that the waiting read took, before any read of the port.
        CHECK(portio::awaitInput(port));
        writeAll(port, "x");
        CHECK(signalledWithin(port, 2000));
        CHECK(portio::awaitInput(port));
        // A wait of 0 ms only looks at the event: it must be set already when awaitInput()
        // returns, since no further byte will come to set it.
        CHECK(signalledWithin(port, 0));
        CHECK_EQ(readUpTo(port, 100), std::string("x"));
        // Bytes that a read left in the queue.
        CHECK(portio::awaitInput(port));
        writeAll(port, "0123456789");
        CHECK_EQ(waitForInput(port, 10), 10u);
        CHECK_EQ(readUpTo(port, 4), std::string("0123"));
        // Six of the ten bytes are still queued here.
        CHECK(portio::awaitInput(port));
        CHECK(signalledWithin(port, 0));
        CHECK_EQ(readUpTo(port, 100), std::string("456789"));
        CHECK(portio::awaitInput(port));
        CHECK(!signalledWithin(port, 300));
    });

    runner.run("a waiting port wakes when its device hangs up", [] {
        Port port(HangUpWaiting, portio::OpenMode::Waitable);
        configure(port);
        CHECK(portio::awaitInput(port));
        // The byte prompts the peer to hang up while the port is waiting for input.
        writeAll(port, "x");
        const bool woke = signalledWithin(port, 2000);
        if (!woke && underWine())
            harness::skip("Wine ends no waiting read when a pseudo-terminal's peer hangs up");
        CHECK(woke);
        // The poll that the wake leads to finds the device gone.
        CHECK(!portio::queueCounts(port).ok);
        CHECK(portio::lastError().kind == portio::ErrorKind::DeviceGone);
    });

    const struct {
        const char* name;
        std::uint32_t flags;
        // How many of the three bytes of "abc" must survive: none if the input queue is purged,
        // all 3 if only the output queue is.
        std::uint32_t inputLeft;
    } purges[] = {
        {"both queues (0x000F)", PurgeAll, 0},
        {"the input queue (0x000A)", portio::PurgeRxAbort | portio::PurgeRxClear, 0},
        {"the output queue only (0x0005)", portio::PurgeTxAbort | portio::PurgeTxClear, 3},
    };
    for (const auto& p : purges) {
        runner.run(std::string("purging ") + p.name, [&p] {
            Port port(Echo);
            configure(port);
            writeAll(port, "abc");
            // The echo must be in the queue before the purge; a byte arriving afterwards would be
            // counted as a survivor.
            CHECK_EQ(waitForInput(port, 3), 3u);
            CHECK(portio::purge(port, p.flags));
            CHECK_EQ(portio::queueCounts(port).inQueue, p.inputLeft);
        });
    }

    runner.run("the output queue counts what waits to go out", [] {
        Port port(Deaf);
        configure(port);
        const std::string block(1 << 20, 'q');
        CHECK(portio::write(port, block.data(), static_cast<std::uint32_t>(block.size())).written > 0);
        const portio::QueueCounts counts = portio::queueCounts(port);
        CHECK(counts.ok);
        if (counts.outQueue == 0 && underWine())
            harness::skip("a pseudo-terminal passes written bytes straight to its peer, so Wine's cbOutQue stays 0");
        CHECK(counts.outQueue > 0);
    });

    runner.run("the modem input lines can be read", [] {
        Port port(Echo);
        configure(port);
        std::uint32_t status = 0;
        const bool ok = portio::modemStatus(port, status);
        if (!ok && underWine() && ::GetLastError() == ERROR_NOT_SUPPORTED)
            harness::skip("a pseudo-terminal has no modem lines: Wine's GetCommModemStatus fails with error 50");
        CHECK(ok);
        // Only the four modem status bits may be set: CTS 0x10, DSR 0x20, RING 0x40 and RLSD 0x80,
        // together 0xF0.
        CHECK_EQ(status & ~std::uint32_t{0xF0}, 0u);
    });

    runner.run("a read after the device hung up fails", [] {
        Port port(HangUpForRead);
        configure(port);
        // Makes sure that the device is gone before the read is tried.
        CHECK(writeUntilRefused(port).deviceGone);
        char buffer[16];
        const std::int64_t got = portio::read(port, buffer, sizeof buffer);
        if (got == 0 && underWine())
            harness::skip("Wine's ReadFile succeeds with 0 bytes once a pseudo-terminal's peer has gone");
        // A result of 0 means that nothing is waiting, so a lost device must give -1 to be told
        // apart from a silent one.
        CHECK_EQ(got, std::int64_t{-1});
    });

    return runner.finish();
}
