#pragma once
// The publisher's public keys compiled into this build (QL_RELEASE_KEY, one
// or more); none in a build without, which installs packages without
// signatures.
#include "update/ReleaseSignature.h"

ReleaseKeys CompiledReleaseKeys();
