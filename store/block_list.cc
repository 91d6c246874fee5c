// Filled in as the block store grows.
