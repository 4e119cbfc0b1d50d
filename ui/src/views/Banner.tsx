import { groupAddresses } from '../shell/identity';
import { ShieldExclamationPoint, X } from 'lucide-preact';
import { useFrame } from './context';

export function Banner() {
  const frame = useFrame();
  const text = frame.banner.text.value;
  if (text === null) return null;
  return (
    <div class="banner" role="alert">
      <ShieldExclamationPoint size={16} class="banner-icon" />
      <span class="banner-text">{groupAddresses(text)}</span>
      <button type="button" class="banner-close" aria-label="Dismiss" onClick={() => frame.banner.clear()}>
        <X size={14} />
      </button>
    </div>
  );
}
