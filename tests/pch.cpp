// The object that carries the tests' precompiled header; it defines nothing.
