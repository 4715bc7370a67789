"""The document's JSON Schema (swsettingctl schema) against what dump writes
and load refuses: it is a valid draft 2020-12 schema; every document dump
printed in the tool's tests and in scripts/demo validates; each wrong
document of a table fails it, and load refuses the same document.

swsettingctl_schema_test.py TOOL TOOL_TESTS DEMO; exit 77 (skipped) without
Debian's python3-jsonschema.
"""
import copy
import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile

SKIPPED = 77

try:
    import jsonschema
except ImportError:
    print('skipped: python3-jsonschema is missing (scripts/setup installs it)')
    sys.exit(SKIPPED)

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print('FAILED: ' + what)


def set_at(document, path, value):
    """The document with the member at `path` (names and indexes) set."""
    changed = copy.deepcopy(document)
    part = changed
    for step in path[:-1]:
        part = part[step]
    part[path[-1]] = value
    return changed


# A wrong document as a change of a valid one: (what, path, value).
WRONG = [
    ('a text where a number goes', ['email', 'SMTPPort'], 'a number'),
    ('a boolean where a number goes', ['email', 'SMTPPort'], True),
    ('a number where a text goes', ['email', 'SMTPHost'], 25),
    ('a number out of range', ['email', 'SMTPPort'], 70000),
    ('a negative count', ['schedules', 'numMPSchd'], -1),
    ('a code that is none of the codes', ['email', 'SMTPAuth'], 5),
    ('a code name that is none of the names', ['evtlog', 'httpForward', 'spec'], 'bogus'),
    ('an unknown field', ['email', 'smtpport'], 25),
    ('an unknown family', ['mail'], {}),
    ('a text longer than its field', ['email', 'SMTPHost'], 'h' * 255),
    ('an account name longer than its field', ['users', 'users', 0, 'name'], 'n' * 32),
    ('a control character in a text', ['email', 'subject'], 'line\nbreak'),
    ('a device number out of range', ['schedules', 'rc'], [{'deviceID': [70000]}]),
    ('more accounts than the database holds', ['users', 'users'],
     [{'name': 'user%d' % i} for i in range(17)]),
    ('an account without its name', ['users', 'users'], [{'fullName': 'Nobody'}]),
    ('a field its own state does not store', ['email'],
     {'SMTPAuth': 'no-login', 'username': 'alerts'}),
    ('a forwarding URL beside a predefined receiver', ['evtlog', 'httpForward'],
     {'spec': 'nx', 'url': 'http://receiver.example/'}),
]


def main():
    tool, tool_tests, demo = sys.argv[1:4]
    scratch = tempfile.mkdtemp(prefix='swsetting-schema-')
    env = dict(os.environ, SWSETTING_CONFIG=os.path.join(scratch, 'none.conf'),
               SWSETTING_MAIL_PASSWORD_KEY='schema-key', SWSETTING_ADMIN_PASSWORD='schema-admin',
               SWSETTING_REGISTRY=os.path.join(scratch, 'registry.db'), TMPDIR=scratch,
               SWSETTINGCTL_DUMPS=os.path.join(scratch, 'dumps'))
    os.mkdir(env['SWSETTINGCTL_DUMPS'])
    try:
        schema = json.loads(subprocess.run([tool, 'schema'], env=env, check=True,
                                           stdout=subprocess.PIPE).stdout)
        jsonschema.Draft202012Validator.check_schema(schema)
        validator = jsonschema.Draft202012Validator(schema)

        # The tool's tests keep every dump they print; the demo its backup.
        subprocess.run([tool_tests, '--gtest_filter=Swsettingctl*'], env=env,
                       stdout=subprocess.DEVNULL)
        subprocess.run(['bash', demo], env=dict(env, SWSETTING_DEMO_TOOL=tool,
                                                SWSETTING_DEMO_KEEP='1'),
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        dumps = sorted(glob.glob(os.path.join(env['SWSETTINGCTL_DUMPS'], '*.json')))
        demos = glob.glob(os.path.join(scratch, '*', 'backup.json'))
        check(len(dumps) >= 5, 'the tool tests printed their dumps (%d kept)' % len(dumps))
        check(len(demos) == 1, "the demo's backup is there")
        for path in dumps + demos:
            with open(path) as f:
                document = json.load(f)
            for error in validator.iter_errors(document):
                check(False, '%s: %s at %s' % (os.path.basename(path), error.message,
                                                '/'.join(map(str, error.path))))

        # Each wrong document fails the schema, and load refuses it too.
        with open(demos[0]) as f:
            valid = json.load(f)
        check(validator.is_valid(valid), "the demo's backup is valid")
        settings = os.path.join(scratch, 'settings')
        os.mkdir(settings)
        for what, path, value in WRONG:
            wrong = set_at(valid, path, value)
            check(not validator.is_valid(wrong), 'the schema takes %s' % what)
            load = subprocess.run([tool, '--folder', settings, 'load', '--dry-run', '-'], env=env,
                                  input=json.dumps(wrong).encode(), stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE)
            check(load.returncode == 1, 'load takes %s (exit %d: %s)' %
                  (what, load.returncode, load.stderr.decode().strip()))
    finally:
        shutil.rmtree(scratch)
    print('%d check(s) failed' % len(failures) if failures else
          'all checks passed: %d dumps and %d wrong documents' % (len(dumps) + len(demos),
                                                                  len(WRONG)))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
