// Owns the libraries' precompiled header; nothing links it.
