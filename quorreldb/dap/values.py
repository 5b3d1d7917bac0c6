"""How program values are shown in the variables view: bounded reprs that survive objects whose
repr is huge or raises, and the children of containers and objects. Runs on 2.7 and 3.x."""
import sys

try:
    import reprlib
except ImportError:  # 2.x
    import repr as reprlib

PY2 = sys.version_info[0] == 2
MAX_VALUE = 1000

if PY2:
    string_types = (str, unicode)  # noqa: F821
    int_types = (int, long)  # noqa: F821
else:
    string_types = (str,)
    int_types = (int,)

class _Repr(reprlib.Repr):
    def repr_instance(self, x, level):
        # The library's version hides the failure; the user wants to see it.
        try:
            text = repr(x)
        except Exception as exc:
            return "<repr of %s failed: %s>" % (type_name(x), _exc_text(exc))
        if len(text) > self.maxother:
            half = max(0, (self.maxother - 3) // 2)
            text = text[:half] + "..." + text[len(text) - half:]
        return text


_repr = _Repr()
_repr.maxstring = 400
_repr.maxother = 400
_repr.maxlist = _repr.maxtuple = _repr.maxdict = _repr.maxset = _repr.maxfrozenset = 30
_repr.maxlevel = 3
if hasattr(_repr, "maxlong"):
    _repr.maxlong = 400


def _exc_text(exc):
    try:
        return "%s: %s" % (type(exc).__name__, exc)
    except Exception:
        return type(exc).__name__


def safe_repr(value):
    """A repr of at most MAX_VALUE characters; never raises."""
    try:
        text = _repr.repr(value)
    except Exception as exc:
        try:
            text = "<repr of %s failed: %s>" % (type(value).__name__, _exc_text(exc))
        except Exception:
            text = "<repr failed>"
    if not isinstance(text, string_types):
        text = "<repr gave a %s>" % type(text).__name__
    if len(text) > MAX_VALUE:
        text = text[:MAX_VALUE - 3] + "..."
    return text


def type_name(value):
    try:
        return type(value).__name__
    except Exception:
        return "?"


def _is_leaf(value):
    return value is None or isinstance(value, string_types + int_types + (float, bool, complex, bytes))


def has_children(value):
    if _is_leaf(value):
        return False
    if isinstance(value, (dict, list, tuple, set, frozenset)):
        return len(value) > 0
    try:
        attrs = getattr(value, "__dict__", None)
    except Exception:
        return False
    return isinstance(attrs, dict) and len(attrs) > 0


def indexed_count(value):
    if isinstance(value, (list, tuple)):
        return len(value)
    return None


MAX_CHILDREN = 10000


def _window(items, start, count):
    start = max(start or 0, 0)
    end = start + count if count and count > 0 else start + MAX_CHILDREN
    return start, min(end, len(items))


def children(value, start=0, count=0):
    """(name, child value, key) triples for children start to start+count (all when count is
    0, up to MAX_CHILDREN); only those are looked at, so a page of a huge container is cheap.
    key is what setVariable writes through: a dict key, a list index, or an attribute name."""
    if isinstance(value, dict):
        out = []
        keys = list(value.keys())
        first, last = _window(keys, start, count)
        for key in keys[first:last]:
            try:
                out.append((safe_repr(key), value[key], ("item", key)))
            except Exception as exc:
                out.append((safe_repr(key), _Failed(exc), None))
        return out
    if isinstance(value, (list, tuple)):
        first, last = _window(value, start, count)
        settable = isinstance(value, list)
        return [(str(i), value[i], ("item", i) if settable else None) for i in range(first, last)]
    if isinstance(value, (set, frozenset)):
        items = list(value)
        first, last = _window(items, start, count)
        return [(str(i), items[i], None) for i in range(first, last)]
    try:
        attrs = getattr(value, "__dict__", None)
    except Exception:
        attrs = None
    if isinstance(attrs, dict):
        names = sorted(attrs, key=str)
        first, last = _window(names, start, count)
        return [(str(name), attrs[name], ("attr", name)) for name in names[first:last]]
    return []


class _Failed(object):
    def __init__(self, exc):
        self.text = "<unavailable: %s>" % _exc_text(exc)

    def __repr__(self):
        return self.text
