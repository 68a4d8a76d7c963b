#pragma once
// The publisher's public key compiled into this build (QL_RELEASE_KEY), the
// raw P-256 point x || y; null in a build without one, which installs
// packages without signatures.
#include "platform/signature.h"

const unsigned char* CompiledReleaseKey();
