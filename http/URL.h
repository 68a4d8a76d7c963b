#pragma once
// Splits a download address into the connection values of a session.
#include "common/ByteString.h"

class CApplicationStack;

// Fills target's host, path and port from url: an optional "http://"
// prefix, the host up to the first "/", an optional ":port" after the host,
// and the path from that "/" to the end (query and fragment included).
// Nothing is trimmed, lower-cased or validated. Returns 0, leaving target
// untouched, only for an empty url.
int ParseURL(CApplicationStack* target, ByteString url);
