"""The web agent. `Corvane.web.agent_native` is the native core."""
