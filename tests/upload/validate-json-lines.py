#!/usr/bin/python3
"""Checks each line of standard input against a JSON Schema (argument 1).

Prints one line per line that fails, with the schema's best reason, and
exits 1 if any did; 2 when the schema itself is not a valid schema.
"""
import json
import sys

import jsonschema


def reasons(error):
    """The errors of the branches meant for the line's event, when a line
    matches none of the events: not the branches for other events."""
    if not error.context:
        return [error]
    branches = {}
    for sub in error.context:
        branches.setdefault(sub.schema_path[0], []).append(sub)
    meant = [subs for subs in branches.values()
             if not any(list(sub.absolute_path) == ["event"] for sub in subs)]
    return [sub for subs in meant for sub in subs] or [error]


def main() -> int:
    with open(sys.argv[1], encoding="utf-8") as schema_file:
        schema = json.load(schema_file)
    validator_class = jsonschema.validators.validator_for(schema)
    try:
        validator_class.check_schema(schema)
    except jsonschema.exceptions.SchemaError as error:
        print(f"the schema is not valid: {error.message}")
        return 2
    validator = validator_class(schema, format_checker=validator_class.FORMAT_CHECKER)
    failed = False
    for number, line in enumerate(sys.stdin, start=1):
        try:
            instance = json.loads(line)
        except json.JSONDecodeError as error:
            print(f"line {number}: no JSON ({error}): {line.rstrip()}")
            failed = True
            continue
        error = jsonschema.exceptions.best_match(validator.iter_errors(instance))
        if error is None:
            continue
        failed = True
        for reason in reasons(error):
            where = "/".join(str(part) for part in reason.absolute_path) or "the line"
            print(f"line {number}: {where}: {reason.message}")
        print(f"  in: {line.rstrip()}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
