"""The compression controller the agent service drives.

The service builds one controller per session and calls it around every
run: `reset()` when a run starts, `apply_pending(assistant_messages,
tool_responses, None)` before each step, `maybe_trigger(assistant_messages,
tool_responses, task)` after each model reply, and `finish_run()` when the
run has ended. A compressing controller replaces the oldest steps of the two
lists, in place, by one hand-off entry: `dump_builder(assistant_messages,
tool_responses, k, task)` renders steps 0..k for a compressor, and
`synthetic_entry(step_k_entry, handoff_text)` gives the (entry, slot) pair
that replaces them.

This controller keeps the whole history: it never compresses, so a run's
history is exactly what the agent recorded.
"""
from __future__ import annotations


class CompressionController:
    def __init__(self, llm, llm_class, token_callback=None, stop_event=None, *, dump_builder=None,
                 synthetic_entry=None):
        self.llm = llm
        self.llm_class = llm_class
        self.token_callback = token_callback
        self.stop_event = stop_event
        self.dump_builder = dump_builder
        self.synthetic_entry = synthetic_entry

    def reset(self):
        """A run starts."""

    def apply_pending(self, assistant_messages, tool_responses, _unused=None):
        """Before a step: no hand-off is ever pending here."""
        return False

    def maybe_trigger(self, assistant_messages, tool_responses, task):
        """After a model reply: this controller never starts a compression."""
        return False

    def finish_run(self):
        """The run has ended."""
