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


def children(value):
    """(name, child value, key) triples; key is what setVariable writes through: a dict key,
    a list index, or an attribute name."""
    if isinstance(value, dict):
        out = []
        for key in list(value.keys()):
            try:
                out.append((safe_repr(key), value[key], ("item", key)))
            except Exception as exc:
                out.append((safe_repr(key), _Failed(exc), None))
        return out
    if isinstance(value, (list, tuple)):
        return [(str(i), item, ("item", i) if isinstance(value, list) else None)
                for i, item in enumerate(value)]
    if isinstance(value, (set, frozenset)):
        return [(str(i), item, None) for i, item in enumerate(list(value))]
    try:
        attrs = getattr(value, "__dict__", None)
    except Exception:
        attrs = None
    if isinstance(attrs, dict):
        return [(str(name), attrs[name], ("attr", name)) for name in sorted(attrs, key=str)]
    return []


class _Failed(object):
    def __init__(self, exc):
        self.text = "<unavailable: %s>" % _exc_text(exc)

    def __repr__(self):
        return self.text
