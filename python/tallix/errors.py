"""The package's error."""


class TallixError(RuntimeError):
    """A target that cannot be reached, started or stopped, or an answer that broke the protocol."""
