// The resources that qumo_add_windows_resources() gives an executable, read
// back by the executable itself, or from the executable named on the command
// line: the manifest must bring in version 6 of the common controls, the
// version must be the project's, the icon must hold and load every size that
// Windows asks for at the common scales.
//
//   tst_winresources [EXE]
#include "TestHarness.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cctype>
#include <string>

namespace {

// One entry of an icon group as the resource holds it.
#pragma pack(push, 2)
struct GroupIconEntry {
    BYTE width;
    BYTE height;
    BYTE colorCount;
    BYTE reserved;
    WORD planes;
    WORD bitCount;
    DWORD bytesInRes;
    WORD id;
};
#pragma pack(pop)

std::string ownPath()
{
    char path[MAX_PATH] = {};
    ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    return path;
}

std::string fileName(const std::string& path)
{
    return path.substr(path.find_last_of("/\\") + 1);
}

// Whether the manifest of the executable redirects comctl32.dll to the
// side-by-side copy, as Windows reads it when the executable starts. The
// redirection must come from that manifest, not from this program's own.
void checkCommonControlsOf(const std::string& path)
{
    ACTCTXA request{};
    request.cbSize = sizeof request;
    request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    request.lpSource = path.c_str();
    request.lpResourceName = MAKEINTRESOURCEA(1);
    const HANDLE context = ::CreateActCtxA(&request);
    if (context == INVALID_HANDLE_VALUE)
        throw harness::Failure{"no usable manifest in " + path + ": error " + std::to_string(::GetLastError())};
    ULONG_PTR cookie = 0;
    CHECK(::ActivateActCtx(context, &cookie));
    ACTCTX_SECTION_KEYED_DATA found{};
    found.cbSize = sizeof found;
    const bool redirected = ::FindActCtxSectionStringA(FIND_ACTCTX_SECTION_KEY_RETURN_HACTCTX, nullptr,
                                                       ACTIVATION_CONTEXT_SECTION_DLL_REDIRECTION, "comctl32.dll", &found);
    ::DeactivateActCtx(0, cookie);
    const bool fromThatManifest = redirected && found.hActCtx == context;
    if (redirected)
        ::ReleaseActCtx(found.hActCtx);
    ::ReleaseActCtx(context);
    if (!fromThatManifest)
        throw harness::Failure{"the manifest of " + path + " does not bring in comctl32.dll from the side-by-side store"};
}

std::string versionString(const std::string& info, const char* field)
{
    const std::string key = std::string("\\StringFileInfo\\040904B0\\") + field;
    char* value = nullptr;
    UINT length = 0;
    if (!::VerQueryValueA(info.data(), key.c_str(), reinterpret_cast<void**>(&value), &length) || !value)
        return "(missing)";
    return value;
}

} // namespace

int main(int argc, char* argv[])
{
    harness::Runner runner;
    const bool itself = argc < 2;
    const std::string path = itself ? ownPath() : argv[1];
    const HMODULE module = itself ? ::GetModuleHandleA(nullptr)
                                  : ::LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!module) {
        std::printf("FAIL: cannot read %s: error %lu\n", path.c_str(), ::GetLastError());
        return 1;
    }

    runner.run("the manifest brings in version 6 of the common controls", [&] {
        checkCommonControlsOf(path);
        if (!itself)
            return; // another executable is only read, never run
        // Version 6 lives in the side-by-side store and is loaded from there
        // only for a program whose manifest asks for it.
        const HMODULE controls = ::LoadLibraryA("comctl32.dll");
        CHECK(controls != nullptr);
        char loaded[MAX_PATH] = {};
        CHECK(::GetModuleFileNameA(controls, loaded, MAX_PATH) > 0);
        std::string lower(loaded);
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower.find("microsoft.windows.common-controls_6595b64144ccf1df_6.0.") == std::string::npos)
            throw harness::Failure{std::string("comctl32.dll came from ") + loaded};
    });

    runner.run("the version resource carries the project's version and the file's name", [&] {
        DWORD ignored = 0;
        const DWORD size = ::GetFileVersionInfoSizeA(path.c_str(), &ignored);
        CHECK(size > 0);
        std::string info(size, '\0');
        CHECK(::GetFileVersionInfoA(path.c_str(), 0, size, info.data()));
        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT length = 0;
        CHECK(::VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length) && fixed);
        const DWORD expected = MAKELONG(EXPECTED_VERSION_MINOR, EXPECTED_VERSION_MAJOR);
        CHECK_EQ(fixed->dwFileVersionMS, expected);
        CHECK_EQ(fixed->dwProductVersionMS, expected);
        CHECK_EQ(fixed->dwFileType, DWORD{VFT_APP});
        const std::string dotted = std::to_string(EXPECTED_VERSION_MAJOR) + "." + std::to_string(EXPECTED_VERSION_MINOR) + ".0.0";
        CHECK_EQ(versionString(info, "FileVersion"), dotted);
        CHECK_EQ(versionString(info, "ProductName"), std::string("Qumo Firmware Uploader"));
        CHECK_EQ(versionString(info, "OriginalFilename"), fileName(path));
    });

    runner.run("the icon holds an image of each size that Windows asks for and loads at each", [&] {
        // Qt's Windows platform looks the window class's icon up by this name.
        const char* const name = "IDI_ICON1";
        const HRSRC group = ::FindResourceA(module, name, MAKEINTRESOURCEA(14)); // RT_GROUP_ICON
        CHECK(group != nullptr);
        const auto* directory = static_cast<const WORD*>(::LockResource(::LoadResource(module, group)));
        CHECK(directory != nullptr);
        const auto* entries = reinterpret_cast<const GroupIconEntry*>(directory + 3);
        // A width or height of 256 is written as 0.
        const auto side = [](BYTE written) { return written == 0 ? 256 : int{written}; };
        // The small and large icon at 100, 125, 150 and 200 %, and Explorer's largest.
        for (const int size : {16, 20, 24, 32, 40, 48, 64, 256}) {
            bool held = false;
            for (WORD i = 0; i < directory[2]; ++i) {
                CHECK_EQ(entries[i].bitCount, WORD{32});
                held = held || (side(entries[i].width) == size && side(entries[i].height) == size);
            }
            const std::string square = std::to_string(size) + "x" + std::to_string(size);
            if (!held)
                throw harness::Failure{"the icon holds no " + square + " image"};

            const auto icon = static_cast<HICON>(::LoadImageA(module, name, IMAGE_ICON, size, size, 0));
            CHECK(icon != nullptr);
            ICONINFO parts{};
            CHECK(::GetIconInfo(icon, &parts));
            BITMAP color{};
            CHECK(::GetObjectA(parts.hbmColor, sizeof color, &color) != 0);
            CHECK_EQ(color.bmWidth, LONG{size});
            CHECK_EQ(color.bmHeight, LONG{size});
            ::DeleteObject(parts.hbmColor);
            ::DeleteObject(parts.hbmMask);
            ::DestroyIcon(icon);
        }
    });

    return runner.finish();
}
