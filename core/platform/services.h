// User name and input waiting (the small services).
#ifndef QUORREL_PLATFORM_SERVICES_H
#define QUORREL_PLATFORM_SERVICES_H

#endif
