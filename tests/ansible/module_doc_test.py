"""ansible-doc renders the swsetting module's documentation without an error
or a warning, with its examples and return values, and the options it
documents are the options the module takes (suboptions too).

module_doc_test.py MODULE_FOLDER; exit 77 (skipped) without ansible-core.
"""
import importlib.util
import json
import os
import shutil
import subprocess
import sys
import tempfile

SKIPPED = 77


def documented(options):
    return dict((name, documented(spec.get('suboptions', {}))) for name, spec in options.items())


def taken(spec):
    return dict((name, taken(option.get('options') or {})) for name, option in spec.items())


def argument_spec(path):
    """The argument_spec the module hands AnsibleModule, without running it."""
    spec = importlib.util.spec_from_file_location('swsetting_module', path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)

    class Captured(Exception):
        pass

    def capture(argument_spec, **_):
        raise Captured(argument_spec)

    module.AnsibleModule = capture
    try:
        module.main()
    except Captured as captured:
        return captured.args[0]
    raise AssertionError('the module made no AnsibleModule')


def main():
    if shutil.which('ansible-doc') is None:
        print('skipped: ansible-doc is missing (Debian package ansible-core; scripts/setup '
              'installs it)')
        return SKIPPED
    folder = os.path.abspath(sys.argv[1])
    home = tempfile.mkdtemp(prefix='swsetting-ansible-doc-')
    env = dict(os.environ, ANSIBLE_HOME=home, ANSIBLE_NOCOLOR='1',
               ANSIBLE_CONFIG=os.path.join(home, 'no-ansible.cfg'))
    try:
        text = subprocess.run(['ansible-doc', '-M', folder, 'swsetting'], env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              universal_newlines=True)
        as_json = subprocess.run(['ansible-doc', '--json', '-M', folder, 'swsetting'], env=env,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 universal_newlines=True)
    finally:
        shutil.rmtree(home)
    failures = []
    if text.returncode != 0 or 'ERROR' in text.stderr or 'WARNING' in text.stderr:
        failures.append('ansible-doc failed (%d): %s' % (text.returncode, text.stderr))
    for section in ('> SWSETTING', 'OPTIONS', 'EXAMPLES:', 'RETURN VALUES:'):
        if section not in text.stdout:
            failures.append('no %s in:\n%s' % (section, text.stdout))
    if as_json.returncode != 0:
        print('FAILED: ansible-doc --json failed (%d): %s' % (as_json.returncode, as_json.stderr))
        return 1
    doc = json.loads(as_json.stdout)['swsetting']
    options = documented(doc['doc']['options'])
    spec = taken(argument_spec(os.path.join(folder, 'swsetting.py')))
    if options != spec:
        failures.append('documented options %s, taken %s' % (json.dumps(options), json.dumps(spec)))
    for failure in failures:
        print('FAILED: ' + failure)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
