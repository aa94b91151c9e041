// The precompiled header that every test source starts from is made with this source.
