// The operations the core needs from the operating system. Pure C++: no interpreter types, so
// the same files build for every interpreter and for the unit tests.
#ifndef QUORREL_PLATFORM_H
#define QUORREL_PLATFORM_H

#include "platform/paths.h"
#include "platform/services.h"

#endif
