// The fault profiles of the soaks: one table of simulated devices that the
// window's soak and qumo-upload's both run. A new simulated fault goes in
// here once and is soaked against both front ends.
#pragma once

#include <QList>
#include <QStringList>
#include <QTemporaryDir>

struct SoakProfile {
    const char* name;
    QStringList options; // qumo-bootloader's options for the device
    int fewestRecords;
    int mostRecords;
    // What the front ends may do differently. The window sends each item
    // again until the device takes it, so it must get the whole image to
    // every device here. qumo-upload gives up after --retries copies of one
    // item: against a device this hostile it may end in a failure it
    // reports, but never in a false success, and always by itself.
    bool qumoUploadMayGiveUp;
    // qumo-upload's own options for a board that states more of itself
    // (its worst answer time); the window has no such settings, so a
    // profile with any is soaked against qumo-upload only.
    QStringList qumoUploadOptions = {};
};

enum class SoakFrontEnd { Window, QumoUpload };

const QList<SoakProfile>& soakProfiles();

// The same device without its losses: the options that lose or spoil
// messages, replies or input (and their values) taken away, its turnaround,
// framing and line speed kept. Nothing left is the plain device.
QStringList withoutLosses(const QStringList& deviceOptions);

// Adds the columns "profile", "faults" (the device's options with a seed),
// "records", "qumoUploadMayGiveUp", "uploadOptions", "measuresTwin", "deviceKey"
// and "twinKey" (keys of the row's device and of its twin, for SoakTimes), and a
// row for each profile that the front end can run in each round:
// QUMO_SOAK_ROUNDS rounds (one by default), seeds and record counts drawn
// from QUMO_SOAK_SEED (7 by default), so that a long run by hand can be
// split over several processes, each with a seed of its own; within a
// round, profiles with the same twin share file sizes where their ranges
// allow. Then one row for each twin and file size that no row's own device
// already measures.
// QUMO_SOAK_DEVICE (qumo-bootloader's options, such as "--drop 0.01") soaks
// that device alone instead, every run held to success, with seeds from
// QUMO_SOAK_SEED (1 by default) on, one a round; QUMO_SOAK_FILE uploads that
// firmware file in every run instead of generated ones.
void addSoakRows(SoakFrontEnd frontEnd);

// The firmware file a row uploads: QUMO_SOAK_FILE, or one of `records`
// records written under `dir`.
QString soakFirmwareFile(const QTemporaryDir& dir, int records);

// The device options a key of the column "deviceKey" or "twinKey" stands for.
QString soakKeyOptions(const QString& key);
