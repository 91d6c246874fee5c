// Filled in with the arbiter.
