"""The release tool's commands, by the name of the entry point that runs
them (scripts/release-tool COMMAND, or the link scripts/COMMAND)."""
import importlib
import os
import sys

from . import util

# Each command, the module that runs it and what it does.
COMMANDS = {
    "release": ("release", "builds a release of the commit checked out"),
    "publish": ("publish", "signs a release built in a folder and publishes it in the site folder"),
    "verify-release": ("check", "checks a release from its own files by rebuilding it"),
    "check-signed": ("signing", "checks a release's signatures with a keyring"),
    "repository": ("aptrepo", "adds a release's packages to the APT repository and signs both"),
    "keyring-package": ("keyring", "builds the package of the project's signing keys"),
    "targets": ("targets", "prints the targets table and what each Debian release builds"),
    "mirrors": ("roots", "prints the sources lines of the Debian mirrors that the roots are made from"),
    "facts": ("facts", "prints one fact that the release tool owns, for shell callers"),
}


def usage():
    lines = ["usage: scripts/release-tool COMMAND [ARG...], or scripts/COMMAND [ARG...]; COMMAND is one of:"]
    lines += [f"  {name:16} {what}" for name, (_, what) in COMMANDS.items()]
    return "\n".join(lines)


def main(argv):
    name = os.path.basename(argv[0])
    args = argv[1:]
    if name not in COMMANDS:
        if not args or args[0] not in COMMANDS:
            print(usage(), file=sys.stderr)
            return util.REFUSED
        name, args = args[0], args[1:]
    module = importlib.import_module(f".{COMMANDS[name][0]}", __package__)
    try:
        return module.main(name, args)
    except util.Stop as stop:
        util.say(stop.tool or name, str(stop), error=True)
        return stop.status
    except KeyboardInterrupt:
        util.say(name, "stopped by a signal; what it left half-made is made again by the next run", error=True)
        return 130
