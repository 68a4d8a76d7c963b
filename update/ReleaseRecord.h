#pragma once
// The record of the installed release, in a build with release keys: the
// sequence number of the signed release last installed into an install
// folder, kept in the file kReleaseRecordName there as decimal digits and a
// newline. A release is installed only when its number is above the one
// recorded; the record is written into the staging folder with the
// package's files, so that the swap puts it in place with them or not at
// all.
#include <cstdint>

#include "common/ByteString.h"

constexpr char kReleaseRecordName[] = "qlupdater.release";

// A sequence number as the record and the publisher keep it, and back; the
// text must be 1 to 20 digits and a newline, of a number that fits.
ByteString SequenceText(uint64_t sequence);
bool ParseSequenceText(const ByteString& text, uint64_t& sequence);

// Whether a release of that sequence number may replace what the install
// folder holds: without a record (an install from before records), any
// number; with one, a number above it; with a record that cannot be read,
// none.
bool ReleaseIsNewer(const ByteString& installFolder, uint64_t sequence);

// Writes the record of sequence into folder (which ends with a separator).
bool WriteReleaseRecord(const ByteString& folder, uint64_t sequence);
