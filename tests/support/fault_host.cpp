// Placeholder until the fault-injecting host is written.
