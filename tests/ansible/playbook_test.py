"""The swsetting Ansible module run by ansible-playbook against localhost,
on a scratch settings folder and registry store given through the
environment: a first run changes, a second changes nothing, --check writes
no byte, --diff shows fields with passwords masked, a bad value fails with
the tool's message, accounts are added and removed by name without touching
the others' passwords, and a daemon's start type is set by its name.

playbook_test.py TOOL MODULE_FOLDER; exit 77 (skipped) without ansible-core.
"""
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

SKIPPED = 77
HERE = os.path.dirname(os.path.abspath(__file__))
SECRETS = ['smtp-secret-1', 'smtp-secret-2', 'op-secret-1', 'aud-secret-1']
RESULT = re.compile(r'^(ok|changed|fatal|skipping): \[localhost\](?:: FAILED!)? => (\{.*\})$')
RECAP = re.compile(r'^localhost\s+: ok=(\d+)\s+changed=(\d+)\s+unreachable=\d+\s+failed=(\d+)')

failures = []


def check(condition, what, output=''):
    if not condition:
        failures.append(what)
        print('FAILED: ' + what + ('\n' + output if output else ''))


class Scratch(object):
    def __init__(self, tool, modules):
        self.tool = tool
        self.root = tempfile.mkdtemp(prefix='swsetting-ansible-')
        self.settings = os.path.join(self.root, 'settings')
        os.mkdir(self.settings)
        home = os.path.join(self.root, 'ansible-home')
        self.env = dict(os.environ)
        self.env.update({
            'ANSIBLE_LIBRARY': modules,
            'ANSIBLE_HOME': home,
            'ANSIBLE_LOCAL_TEMP': os.path.join(home, 'tmp'),
            'ANSIBLE_REMOTE_TEMP': os.path.join(home, 'remote'),
            'ANSIBLE_PYTHON_INTERPRETER': '/usr/bin/python3',
            'ANSIBLE_NOCOLOR': '1',
            'ANSIBLE_RETRY_FILES_ENABLED': '0',
            'ANSIBLE_STDOUT_CALLBACK': 'default',
            'ANSIBLE_CONFIG': os.path.join(self.root, 'no-ansible.cfg'),
            'AGENT_SETTING_PATH': self.settings,
            'SWSETTING_REGISTRY': os.path.join(self.root, 'registry.db'),
            'SWSETTING_CONFIG': os.path.join(self.root, 'none.conf'),
            'SWSETTING_MAIL_PASSWORD_KEY': 'playbook-key',
            'SWSETTING_ADMIN_PASSWORD': 'admin-secret-0',
        })

    def play(self, variables, *flags):
        """ansible-playbook's exit code, output, per-task results and recap."""
        variables = dict(variables, tool=self.tool)
        path = os.path.join(self.root, 'vars.json')
        with open(path, 'w') as f:
            json.dump(variables, f)
        run = subprocess.run(
            ['ansible-playbook', '-v', '-i', 'localhost,', '-e', '@' + path,
             os.path.join(HERE, 'settings.yml')] + list(flags),
            env=self.env, cwd=self.root, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
            universal_newlines=True)
        results = [json.loads(m.group(2)) for m in map(RESULT.match, run.stdout.splitlines())
                   if m and m.group(1) != 'skipping']
        recap = [tuple(int(n) for n in m.groups())
                 for m in map(RECAP.match, run.stdout.splitlines()) if m]
        for secret in SECRETS:
            check(secret not in run.stdout, 'a password shows in the output', run.stdout)
        return run.returncode, run.stdout, results, recap[0] if recap else None

    def tool_json(self, *arguments):
        out = subprocess.run([self.tool] + list(arguments), env=self.env, check=True,
                             stdout=subprocess.PIPE, universal_newlines=True).stdout
        return json.loads(out)

    def snapshot(self):
        """Every byte of the settings folder and the registry store."""
        files = {}
        for folder, _, names in os.walk(self.settings):
            for name in names:
                with open(os.path.join(folder, name), 'rb') as f:
                    files[name] = hashlib.sha256(f.read()).hexdigest()
        with open(self.env['SWSETTING_REGISTRY'], 'rb') as f:
            files['registry.db'] = hashlib.sha256(f.read()).hexdigest()
        return files

    def stored_passwords(self):
        """The user database's password texts by account name."""
        root = ET.parse(os.path.join(self.settings, 'userdb.xml')).getroot()
        return dict((a.findtext('name'), a.findtext('password')) for a in root.iter('account'))


EMAIL = {'SMTPHost': 'mail.example.com', 'SMTPPort': 587, 'SMTPAuth': 'login',
         'username': 'alerts'}
ACCOUNTS = [{'name': 'administrator'},
            {'name': 'operator', 'fullName': 'Night operator', 'enabled': True,
             'userGroupId': 2, 'password': 'op-secret-1'}]
FIRST = {'email': EMAIL, 'email_password': 'smtp-secret-1', 'accounts': ACCOUNTS}


def main():
    if shutil.which('ansible-playbook') is None:
        print('skipped: ansible-playbook is missing (Debian package ansible-core; scripts/setup '
              'installs it)')
        return SKIPPED
    s = Scratch(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]))
    # The store the daemons come from: one daemon subkey.
    subprocess.run([s.tool, 'registry', 'add', 'agentd', 'Name=agentd', 'StartupType=1',
                    'DaemonCmd=agentd'], env=s.env, check=True, stdout=subprocess.DEVNULL)
    try:
        # The first run stores both families; the second finds nothing to do.
        rc, out, _, recap = s.play(FIRST)
        check(rc == 0 and recap == (2, 2, 0), 'the first run changes both families', out)
        email = s.tool_json('show', 'email', '--json')
        check(email['SMTPPort'] == 587 and email['username'] == 'alerts' and email['passwordSet'],
              'the first run stored the e-mail settings', json.dumps(email))
        passwords = s.stored_passwords()
        check(sorted(passwords) == ['administrator', 'operator'] and
              passwords['operator'] == 'op-secret-1' and passwords['administrator'] == 'admin-secret-0',
              'the first run stored the accounts', json.dumps(passwords))
        rc, out, results, recap = s.play(FIRST)
        check(rc == 0 and recap == (2, 0, 0) and all(not r['changed'] for r in results),
              'the second run changes nothing', out)

        # --check reports the change and writes no byte.
        before = s.snapshot()
        rc, out, results, recap = s.play(dict(FIRST, email=dict(EMAIL, SMTPPort=2525)), '--check')
        check(rc == 0 and recap == (2, 1, 0), '--check reports a change', out)
        check(results and results[0]['changes']['email']['fields']['SMTPPort'] ==
              {'old': 587, 'new': 2525}, '--check says what would change', out)
        check(s.snapshot() == before, '--check wrote nothing')

        # --diff: the changed field before and after, a changed password masked.
        rc, out, results, recap = s.play(
            dict(FIRST, email=dict(EMAIL, SMTPPort=2525), email_password='smtp-secret-2'), '--diff')
        check(rc == 0 and recap == (2, 1, 0), 'the --diff run changes the e-mail settings', out)
        check(re.search(r'^-\s+"SMTPPort": 587,?$', out, re.M) and
              re.search(r'^\+\s+"SMTPPort": 2525,?$', out, re.M),
              '--diff shows SMTPPort before and after', out)
        check(re.search(r'^\+\s+"password": "\(changed\)",?$', out, re.M),
              '--diff shows the password as changed, masked', out)
        check(s.tool_json('get', 'email', 'SMTPPort', '--json') == 2525, 'the --diff run stored')

        # A value the tool refuses: failed, with its message and exit code.
        before = s.snapshot()
        rc, out, results, recap = s.play({'email': dict(EMAIL, SMTPPort=70000)})
        check(rc != 0 and recap == (0, 0, 1), 'a bad value fails the task', out)
        failed = results[-1] if results else {}
        check('SMTPPort: 70000 is out of range (0 to 65535)' in failed.get('msg', '') and
              failed.get('rc') == 1, "the failure carries the tool's message and exit code", out)
        check(s.snapshot() == before, 'a refused value wrote nothing')

        # Accounts by name: operator goes, auditor comes, in another order;
        # the administrator's password stays as it was.
        rc, out, results, recap = s.play({'accounts': [
            {'name': 'auditor', 'enabled': True, 'password': 'aud-secret-1'},
            {'name': 'administrator', 'email': 'root@example.com'}]})
        check(rc == 0 and recap == (1, 1, 0), 'the account list changes', out)
        entries = results[0]['changes']['users']['entries']['users'] if results else {}
        check(sorted((name, e['state']) for name, e in entries.items()) ==
              [('administrator', 'changed'), ('auditor', 'added'), ('operator', 'removed')],
              'the changes name the accounts', json.dumps(entries))
        passwords = s.stored_passwords()
        check(passwords == {'auditor': 'aud-secret-1', 'administrator': 'admin-secret-0'},
              "accounts added and removed by name, the others' passwords kept",
              json.dumps(passwords))

        # A daemon's start type by its name.
        daemons = {'daemons': [{'name': 'agentd', 'start_type': 'automatic'}]}
        rc, out, _, recap = s.play(daemons)
        check(rc == 0 and recap == (1, 1, 0), "a daemon's start type changes", out)
        check(s.tool_json('daemons', 'list', '--json')[0]['StartupType'] == 2,
              'the start type is stored')
        rc, out, _, recap = s.play(daemons)
        check(rc == 0 and recap == (1, 0, 0), 'the start type is set already', out)
    finally:
        shutil.rmtree(s.root)
    print('%d check(s) failed' % len(failures) if failures else 'all checks passed')
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
