"""The project's release tool: builds a release in roots that live for one
build, records it, signs and publishes it, and checks a release from its own
files. Run through the entry points in scripts/ (scripts/release-tool and
the links to it), by the system's /usr/bin/python3."""
