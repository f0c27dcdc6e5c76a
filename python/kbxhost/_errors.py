"""The exceptions of kbxhost: a failed call's status, its text and where and why."""

# The session's own statuses (kbx/session_api.h) and the library's that
# have an exception of their own.
INVALID = 78  # KBX_SESSION_INVALID: "... is not allowed or invalid for this operation"
APP_TIMEOUT = 28  # no buffer came in time
SYM_NOT_DEFINED = 94  # an address names no symbol


class Error(Exception):
    """A call on the board failed.

    status: the library's status code (MSGS), passed up unchanged.
    text:   its text, as Error_Strg gives it (or the session's own).
    detail: where and why, the library's own detail after it ("load
            nope.KBX: nope.KBX does not exist"); may be empty.
    """

    def __init__(self, status: int, text: str, detail: str = ""):
        super().__init__(status, text, detail)
        self.status = status
        self.text = text
        self.detail = detail

    def __str__(self) -> str:
        return f"{self.text} ({self.detail})" if self.detail else self.text


class InvalidArgument(Error, ValueError):
    """A bad argument: a count out of range, a format or setting that does not exist."""


class Timeout(Error, TimeoutError):
    """No buffer came from the scope program in the time allowed."""


class UnknownSymbol(Error, LookupError):
    """An address names no symbol; the detail lists the closest names."""


_KINDS = {INVALID: InvalidArgument, APP_TIMEOUT: Timeout, SYM_NOT_DEFINED: UnknownSymbol}


def failure(status: int, text: str, detail: str) -> Error:
    """The exception for a failed call (the extension raises what this makes)."""
    return _KINDS.get(status, Error)(status, text, detail)
