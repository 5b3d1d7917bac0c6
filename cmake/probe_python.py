# Prints what the build needs to know about one interpreter, one item per line.
# Runs unchanged on 2.7 and 3.x.
import sys
import sysconfig

suffix = sysconfig.get_config_var("EXT_SUFFIX") or sysconfig.get_config_var("SO")
debug = hasattr(sys, "gettotalrefcount")
sys.stdout.write("%d.%d\n%s\n%s\n%d\n" % (sys.version_info[0], sys.version_info[1],
                                          sysconfig.get_paths()["include"], suffix, debug))
