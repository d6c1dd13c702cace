# Package-level hooks live here.
