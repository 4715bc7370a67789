# The Ansible module swsetting: the agent's settings through swsettingctl.
# It builds a settings document from its options, asks the tool what would
# change (diff --json) and loads it (load), so the tool checks every value,
# matches accounts by name, writes and reads back; the module never opens a
# settings file. No shebang: Ansible runs it with the host's discovered
# Python, and the file is installed as data.

DOCUMENTATION = r'''
---
module: swsetting
short_description: Manage the storage-management agent's settings with swsettingctl
description:
  - Brings the agent's settings families (C(email), C(schedules), C(evtlog),
    C(users)) to the values given, and the daemons' start types, through the
    installed C(swsettingctl), which checks every value, writes only the
    families that differ and reads them back.
  - The module never reads or writes a settings file itself; it runs
    C(swsettingctl diff --json) to learn what would change and
    C(swsettingctl load) to store it (C(daemons list --json) and
    C(daemons set-starttype) for the daemons).
  - Passwords are never shown; in C(--diff) output and in the returned
    changes they read as (set), (not set) or (changed).
version_added: "1.0.0"
author: swsetting developers
options:
  family:
    description:
      - The family that I(settings) is the part of, as C(swsettingctl dump)
        names it.
      - Left out, I(settings) is a whole document, an object of families.
    type: str
    choices: [email, schedules, evtlog, users]
  settings:
    description:
      - The family's part of the document as C(swsettingctl dump) prints it
        (or, without I(family), several families' parts keyed by family).
      - Only the members given change; arrays are whole (their count comes
        from the entries given).
      - Passwords are not given here (C(dump) prints none) but in
        I(password) and the accounts' I(users[].password), which Ansible
        keeps out of its output and logs.
      - C(swsettingctl schema) prints the JSON Schema of the document.
    type: dict
  password:
    description:
      - The family's password (C(email) its C(password), C(evtlog) its
        C(httpForward.password)), stored where the family's schema marks
        its one password field (C(writeOnly)). Needs I(family).
    type: str
  users:
    description:
      - The whole account list of the user database, matched by name with
        the stored accounts. An account not named is removed; one named keeps
        its password unless one is given; a new one without a password is
        added disabled.
    type: list
    elements: dict
    suboptions:
      name:
        description: The account's name, its key.
        type: str
        required: true
      fullName:
        description: The account's full name.
        type: str
      email:
        description: The account's e-mail address.
        type: str
      userGroupId:
        description: The account's group.
        type: int
      enabled:
        description: Whether the account may log in.
        type: bool
      password:
        description: The account's password; left out, a stored one stays.
        type: str
      eventFilters:
        description:
          - The account's notification filter, C(enableNotify) (a boolean)
            and C(severity) (a number or a name such as C(major)).
        type: dict
  daemons:
    description:
      - Start types of daemons of the software management's list, each
        named by the C(Name) that C(swsettingctl daemons list) shows.
        Daemons not named stay as they are.
    type: list
    elements: dict
    suboptions:
      name:
        description: The daemon's name.
        type: str
        required: true
      start_type:
        description: How the daemon starts.
        type: str
        required: true
        choices: [manual, automatic]
  state:
    description:
      - C(present) stores the values given.
    type: str
    default: present
    choices: [present]
  folder:
    description:
      - The settings folder (C(swsettingctl --folder)); left out, the tool's
        own default or C(AGENT_SETTING_PATH) of the task's environment.
    type: path
  registry:
    description:
      - The registry store on Linux (C(SWSETTING_REGISTRY)).
    type: path
  config:
    description:
      - The library's configuration file (C(SWSETTING_CONFIG)).
    type: path
  tool:
    description:
      - The C(swsettingctl) program to run, by path; left out, the one on
        C(PATH).
    type: path
notes:
  - Supports C(check_mode) (nothing is written; the changes are reported)
    and C(diff) (fields before and after, passwords masked).
  - Other settings of the tool (C(SWSETTING_MAIL_PASSWORD_KEY),
    C(SWSETTING_ADMIN_PASSWORD)) come from the task's C(environment).
  - A family whose settings file does not exist yet is created with its
    defaults by the tool's first read, in check mode too (the library's
    readers do so on every read).
requirements:
  - swsettingctl (package swsetting-tools) on the managed host
'''

EXAMPLES = r'''
- name: Alerts by e-mail through the company's relay
  swsetting:
    family: email
    settings:
      SMTPHost: mail.example.com
      SMTPPort: 587
      SMTPAuth: login
      username: alerts
    password: "{{ vault_smtp_password }}"

- name: The operators' accounts, and no others
  swsetting:
    users:
      - name: administrator
      - name: operator
        fullName: Night operator
        email: ops@example.com
        userGroupId: 2
        enabled: true
        password: "{{ vault_operator_password }}"
        eventFilters: {enableNotify: true, severity: major}

- name: A whole document, as swsettingctl dump writes it
  swsetting:
    settings: "{{ lookup('file', 'agent-settings.json') | from_json }}"
    folder: /var/lib/vantrel/agent/settings

- name: The agent daemon starts by itself
  swsetting:
    daemons:
      - name: agentd
        start_type: automatic
'''

RETURN = r'''
changes:
  description:
    - What changed (or, in check mode, would change), as
      C(swsettingctl diff --json) gives it, keyed by family.
    - Each family's C(fields) by path with C(old) and C(new) values, and its
      C(entries) (the accounts) by array and name, each with its C(state)
      (C(added), C(removed), C(changed)) and fields; the daemons' start
      types as the C(entries) of C(daemons), by daemon name.
  returned: always
  type: dict
  sample:
    email:
      fields:
        SMTPPort: {old: 25, new: 587}
        password: {old: null, new: "(set)"}
    users:
      entries:
        users:
          operator: {state: added, fields: {name: {old: null, new: operator}}}
notes:
  description: The tool's notes (an account added disabled, a read-only value left as it is).
  returned: always
  type: list
  elements: str
rc:
  description: The exit code of the tool's command that failed.
  returned: failure
  type: int
stderr:
  description: What the tool wrote to its standard error.
  returned: failure
  type: str
'''

import json

from ansible.module_utils.basic import AnsibleModule

START_TYPES = {'manual': 1, 'automatic': 2}


class Tool(object):
    """swsettingctl with the module's folder and environment."""

    def __init__(self, module):
        self.module = module
        params = module.params
        self.path = params['tool'] or module.get_bin_path('swsettingctl', required=True)
        self.prefix = [self.path]
        if params['folder']:
            self.prefix += ['--folder', params['folder']]
        self.environment = {}
        if params['registry']:
            self.environment['SWSETTING_REGISTRY'] = params['registry']
        if params['config']:
            self.environment['SWSETTING_CONFIG'] = params['config']
        self.notes = []

    def run(self, arguments, data=None):
        """The command's standard output; on an exit code other than 0 the
        task fails with the tool's message and code."""
        rc, out, err = self.module.run_command(
            self.prefix + arguments, data=data, binary_data=True,
            environ_update=self.environment, encoding='utf-8', errors='replace')
        lines = [line for line in err.splitlines() if line.strip()]
        notes = [line.split('note: ', 1)[1] for line in lines if 'swsettingctl: note: ' in line]
        self.notes.extend(notes)
        if rc != 0:
            message = '\n'.join(line for line in lines if 'swsettingctl: note: ' not in line)
            self.module.fail_json(msg=message or 'swsettingctl %s exited %d' % (arguments[0], rc),
                                  rc=rc, stderr=err, stdout=out, notes=self.notes)
        return out

    def json(self, arguments, data=None):
        out = self.run(arguments, data)
        try:
            return json.loads(out)
        except ValueError:
            self.module.fail_json(msg='swsettingctl %s printed no JSON: %s' % (arguments[0], out[:200]))


def without_unset(value):
    """The options' dictionaries without the suboptions left out."""
    if isinstance(value, dict):
        return dict((k, without_unset(v)) for k, v in value.items() if v is not None)
    if isinstance(value, list):
        return [without_unset(v) for v in value]
    return value


def has_password(value):
    if isinstance(value, dict):
        return any(key == 'password' or has_password(item) for key, item in value.items())
    if isinstance(value, list):
        return any(has_password(item) for item in value)
    return False


def password_path(module, tool, family):
    """Where the family keeps its one password, from the document's schema:
    the member names down to the field marked writeOnly."""
    schema = tool.json(['schema'])['properties'][family]
    found = []

    def walk(node, path):
        if node.get('writeOnly'):
            found.append(path)
        for name, member in node.get('properties', {}).items():
            walk(member, path + [name])

    walk(schema, [])
    if len(found) != 1:
        module.fail_json(msg='%s has no password field of its own: password does not apply' % family)
    return found[0]


def document(module, tool):
    params = module.params
    doc = {}
    if params['settings'] is not None:
        if has_password(params['settings']):
            module.fail_json(msg='settings: give passwords in the password option (or an account\'s '
                                 'password), which Ansible keeps out of its output and logs')
        if params['family']:
            doc[params['family']] = params['settings']
        else:
            doc = dict(params['settings'])
    if params['password'] is not None:
        if not params['family']:
            module.fail_json(msg='password needs family: the family whose password it is')
        path = password_path(module, tool, params['family'])
        part = doc.setdefault(params['family'], {})
        for name in path[:-1]:
            part = part.setdefault(name, {})
        part[path[-1]] = params['password']
    if params['users'] is not None:
        users = doc.setdefault('users', {})
        if not isinstance(users, dict) or 'users' in users:
            module.fail_json(msg='the accounts are given twice: in users and in settings')
        users['users'] = without_unset(params['users'])
    if 'daemons' in doc:
        module.fail_json(msg='daemons: only their start types change, through the daemons option')
    return doc


def daemon_changes(module, tool):
    """The start types that differ, by daemon name: (changes, [(subkey, type)])."""
    listed = tool.json(['daemons', 'list', '--json'])
    changes, writes = {}, []
    for wanted in module.params['daemons']:
        found = [d for d in listed if d.get('Name') == wanted['name']]
        if not found:
            names = ', '.join(d.get('Name', '') for d in listed) or 'none'
            module.fail_json(msg="unknown daemon '%s' (the daemons are: %s)" % (wanted['name'], names))
        daemon = found[0]
        code = START_TYPES[wanted['start_type']]
        if daemon.get('StartupType') != code:
            changes[wanted['name']] = {'state': 'changed',
                                       'fields': {'StartupType': {'old': daemon.get('StartupType'),
                                                                  'new': code}}}
            writes.append((daemon['subkey'], code))
    return changes, writes


def diff_sides(changes):
    """Ansible's before and after of the changed fields."""
    before, after = {}, {}
    for family, change in changes.items():
        b = dict((path, c['old']) for path, c in change.get('fields', {}).items())
        a = dict((path, c['new']) for path, c in change.get('fields', {}).items())
        for array, entries in change.get('entries', {}).items():
            for key, entry in entries.items():
                fields = entry['fields']
                if entry['state'] != 'added':
                    b.setdefault(array, {})[key] = dict((p, c['old']) for p, c in fields.items())
                if entry['state'] != 'removed':
                    a.setdefault(array, {})[key] = dict((p, c['new']) for p, c in fields.items())
        before[family], after[family] = b, a
    return {'before': before, 'after': after}


def main():
    module = AnsibleModule(
        argument_spec=dict(
            family=dict(type='str', choices=['email', 'schedules', 'evtlog', 'users']),
            settings=dict(type='dict'),
            password=dict(type='str', no_log=True),
            users=dict(type='list', elements='dict', options=dict(
                name=dict(type='str', required=True),
                fullName=dict(type='str'),
                email=dict(type='str'),
                userGroupId=dict(type='int'),
                enabled=dict(type='bool'),
                password=dict(type='str', no_log=True),
                eventFilters=dict(type='dict'),
            )),
            daemons=dict(type='list', elements='dict', options=dict(
                name=dict(type='str', required=True),
                start_type=dict(type='str', required=True, choices=sorted(START_TYPES)),
            )),
            state=dict(type='str', default='present', choices=['present']),
            folder=dict(type='path'),
            registry=dict(type='path'),
            config=dict(type='path'),
            tool=dict(type='path'),
        ),
        required_by=dict(password=['family']),
        supports_check_mode=True,
    )
    tool = Tool(module)
    doc = document(module, tool)
    text = json.dumps(doc).encode('utf-8')

    changes = tool.json(['diff', '--json', '-'], data=text) if doc else {}
    writes = []
    if module.params['daemons']:
        daemons, writes = daemon_changes(module, tool)
        if daemons:
            changes['daemons'] = {'entries': {'Daemons': daemons}}

    result = dict(changed=bool(changes), changes=changes)
    if module._diff:
        result['diff'] = diff_sides(changes)
    if changes and not module.check_mode:
        if any(family != 'daemons' for family in changes):
            tool.run(['load', '-'], data=text)
        for subkey, code in writes:
            tool.run(['daemons', 'set-starttype', subkey, str(code)])
    result['notes'] = tool.notes
    module.exit_json(**result)


if __name__ == '__main__':
    main()
