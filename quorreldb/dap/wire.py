"""Message framing shared by the adapter and the debuggee: a ``Content-Length`` header, a blank
line, then a JSON body. Runs on 2.7 as well as 3.x."""
import json

HEADER_END = b"\r\n\r\n"
MAX_HEADER = 4096
MAX_BODY = 64 * 1024 * 1024


class FramingError(object):
    """Stands in the message stream for input that could not be read as a message."""

    def __init__(self, text):
        self.text = text

    def __repr__(self):
        return "FramingError(%r)" % (self.text,)


def encode(message):
    body = json.dumps(message, separators=(",", ":")).encode("utf-8")
    return b"Content-Length: " + str(len(body)).encode("ascii") + HEADER_END + body


class MessageReader(object):
    """Splits a byte stream into messages. Bad input yields a FramingError in place of the
    message and reading goes on with what follows, so one broken message ends nothing."""

    def __init__(self):
        self.buffer = b""
        self.length = None

    def feed(self, data):
        self.buffer += data
        out = []
        while True:
            if self.length is None:
                end = self.buffer.find(HEADER_END)
                if end < 0:
                    if len(self.buffer) > MAX_HEADER:
                        out.append(FramingError("header too long or missing its end"))
                        self.buffer = b""
                    break
                header = self.buffer[:end]
                self.buffer = self.buffer[end + len(HEADER_END):]
                length = None
                for line in header.split(b"\r\n"):
                    name, _, value = line.partition(b":")
                    if name.strip().lower() == b"content-length":
                        try:
                            length = int(value.strip())
                        except ValueError:
                            length = None
                if length is None or length < 0 or length > MAX_BODY:
                    out.append(FramingError("no valid Content-Length in header %r" % header[:200]))
                    continue
                self.length = length
            if len(self.buffer) < self.length:
                break
            body = self.buffer[:self.length]
            self.buffer = self.buffer[self.length:]
            self.length = None
            try:
                message = json.loads(body.decode("utf-8"))
            except (ValueError, UnicodeDecodeError) as exc:
                out.append(FramingError("body is not JSON: %s" % exc))
                continue
            if not isinstance(message, dict):
                out.append(FramingError("message is not a JSON object"))
                continue
            out.append(message)
        return out
