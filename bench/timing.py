"""Timing shared by the Python benchmarks."""

import time


def best_with_result(fn, runs=5):
    """The shortest of `runs` calls of fn, in seconds, and the last result."""
    shortest, result = float("inf"), None
    for _ in range(runs):
        start = time.perf_counter()
        result = fn()
        shortest = min(shortest, time.perf_counter() - start)
    return shortest, result


def best(fn, runs=5):
    """The shortest of `runs` calls of fn, in seconds."""
    return best_with_result(fn, runs)[0]
