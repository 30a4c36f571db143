"""Memory compression of the agent's history between steps."""
