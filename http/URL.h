#pragma once
// Splits a download address into the connection values of a session.
#include "common/ByteString.h"

class CApplicationStack;

// Whether url may be asked for: not empty, printable ASCII only (no space,
// no control character, no byte above 0x7E), no user information before
// the host ("user@host"), and a port, where one is written after the host,
// of digits only with a value from 1 to 65535. Host names and paths are
// otherwise free.
bool IsAcceptableURL(const ByteString& url);

// Fills target's host, path and port from url: an optional "http://"
// prefix, the host up to the first "/", an optional ":port" after the host
// (a colon with nothing after it leaves the port as it is), and the path
// from that "/" to the end (query and fragment included). Nothing is
// trimmed or lower-cased. Returns 0, leaving target untouched, for a url
// that IsAcceptableURL refuses.
int ParseURL(CApplicationStack* target, ByteString url);
