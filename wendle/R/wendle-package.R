# The package's native library registers the sampler's C callables when it
# is loaded (src/init.cpp); nothing else happens at load time.
