// File names and paths (file identity).
#ifndef QUORREL_PLATFORM_PATHS_H
#define QUORREL_PLATFORM_PATHS_H

#endif
