# The user made the archive read-only: no job replaces it, also as root.
chmod a-w SMALL.TU0
