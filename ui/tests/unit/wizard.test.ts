import { afterEach, describe, expect, it } from 'vitest';
import { installTransport } from '../../src/bridge';
import { createWizard } from '../../src/wizard/wizardController';
import { fail, fakeBackEnd, held, ok } from './fakeBackEnd';

afterEach(() => installTransport(null));

function setup(answers = {}) {
  const back = fakeBackEnd(answers);
  let done = 0;
  const wizard = createWizard(() => done++);
  return { back, wizard, done: () => done, state: () => wizard.store.getState() };
}

describe('first-run wizard', () => {
  it('"Start without an account" stores the hosting service and never signs in', async () => {
    const { back, wizard, done } = setup();
    await wizard.finish('pixelnook');
    expect(back.names()).toEqual(['set_hosting', 'shell:autostart.enable']);
    expect(back.argsOf('set_hosting')).toEqual([{ hosting: 'pixelnook' }]);
    expect(done()).toBe(1);
  });

  it('connects Google Drive after a failed first try', async () => {
    const auth = held();
    const { back, wizard, state, done } = setup({ authenticate: fail('access_denied') });
    wizard.chooseDrive();
    expect(state().step).toBe('connect');
    await wizard.connect();
    expect(state()).toMatchObject({ step: 'connect', busy: false, error: 'access_denied' });

    back.answers.authenticate = auth.answer;
    const second = wizard.connect();
    expect(state()).toMatchObject({ busy: true, error: null });
    await wizard.connect();
    expect(back.argsOf('authenticate')).toHaveLength(2);
    auth.settle(ok('ada@example.com'));
    await second;
    expect(state()).toMatchObject({ step: 'success', email: 'ada@example.com', busy: false });

    await wizard.finish('drive');
    expect(back.argsOf('set_hosting')).toEqual([{ hosting: 'drive' }]);
    expect(back.names().at(-1)).toBe('shell:autostart.enable');
    expect(done()).toBe(1);
  });

  it('a failed set_hosting stops the finish and leaves start-up alone', async () => {
    const { back, wizard, state, done } = setup({ set_hosting: fail('Permission denied') });
    await wizard.finish('pixelnook');
    expect(back.names()).toEqual(['set_hosting']);
    expect(state()).toMatchObject({ step: 'welcome', finishing: false, finishError: 'Permission denied' });
    expect(done()).toBe(0);
  });

  it('a failed start-with-the-computer does not stop the finish', async () => {
    const { wizard, done } = setup({ 'shell:autostart.enable': fail('read-only home') });
    await wizard.finish('pixelnook');
    expect(done()).toBe(1);
  });

  it.each([
    ['without a Google client', ok(false), false, 'welcome'],
    ['with one', ok(true), true, 'connect'],
    ['when the back end cannot say', fail('unknown command'), true, 'connect'],
  ])('offers Google Drive %s', async (_what, answer, available, step) => {
    const { wizard, state, back } = setup({ is_drive_available: answer });
    await wizard.checkDrive();
    expect(state().driveAvailable).toBe(available);
    wizard.chooseDrive();
    expect(state().step).toBe(step);
    expect(back.names()).not.toContain('authenticate');
  });

  it('after a failed connection the hosting service can still be chosen', async () => {
    const { back, wizard, state, done } = setup({ authenticate: fail('Google sign-in was not completed (access_denied).') });
    wizard.chooseDrive();
    await wizard.connect();
    expect(state()).toMatchObject({ step: 'connect', error: 'Google sign-in was not completed (access_denied).' });
    await wizard.finish('pixelnook');
    expect(back.argsOf('set_hosting')).toEqual([{ hosting: 'pixelnook' }]);
    expect(done()).toBe(1);
  });
});
