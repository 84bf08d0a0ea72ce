"""Objects that are numbers only in part, for the tests of what a class
takes as a number."""


class OnlyInt:
    """int() takes it; it is no integer (no __index__) and no real number."""

    def __int__(self):
        return 3

    def __repr__(self):
        return "OnlyInt()"


class OnlyIndex:
    def __index__(self):
        return 3

    def __repr__(self):
        return "OnlyIndex()"


class OnlyFloat:
    def __float__(self):
        return 2.5

    def __repr__(self):
        return "OnlyFloat()"
