/*
 * Holds the single usage text that lists the window invocation and every headless subcommand with
 * its flags.
 */
#pragma once

namespace quillet::host {

// Each line after the first is indented to line up under the first command.
inline constexpr const char* kUsage =
    "usage: quillet [FOLDER] [--automation] [--data-dir=DIR]\n"
    "       quillet check FOLDER [--json] [--roundtrip] [--fail-on error|warning] [--fix]\n"
    "       quillet init FOLDER\n"
    "       quillet accept FOLDER --all | --key K [--locale L]\n"
    "       quillet scan FOLDER [--json] [--key K] [--sites] [--max-source-files N] [--ignore-key P]... "
    "[--ignore-file P]...\n"
    "       quillet set FOLDER --locale L --key K --value V [--form Q] [--json]\n";

}  // namespace quillet::host
