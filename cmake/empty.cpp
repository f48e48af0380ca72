// Placeholder source for a module that has no files yet.
