// The import hook and the scan of loaded modules' files.
#ifndef QUORREL_IMPORT_HOOK_H
#define QUORREL_IMPORT_HOOK_H

// Registers the files of every loaded module and of sys.argv[0].
void scan_loaded_modules();

#endif
