"""Corvane host package: the web agent's native core and its assets."""
