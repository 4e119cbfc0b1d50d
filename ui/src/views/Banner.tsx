import { groupAddresses } from '../shell/identity';
import { CheckCircle, ShieldExclamationPoint, X } from 'lucide-preact';
import { useFrame } from './context';

export function Banner() {
  const frame = useFrame();
  const text = frame.banner.text.value;
  const success = frame.banner.tone.value === 'success';
  if (text === null) return null;
  return (
    <div class={success ? 'banner success' : 'banner'} role={success ? 'status' : 'alert'} data-tone={success ? 'success' : 'error'}>
      {success ? <CheckCircle size={16} class="banner-icon" /> : <ShieldExclamationPoint size={16} class="banner-icon" />}
      <span class="banner-text">{groupAddresses(text)}</span>
      <button type="button" class="banner-close" aria-label="Dismiss" onClick={() => frame.banner.clear()}>
        <X size={14} />
      </button>
    </div>
  );
}
