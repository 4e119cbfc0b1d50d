import { ShieldExclamationPoint, X } from 'lucide-preact';
import { useEngine } from '../../app/context';

export function Banner() {
  const engine = useEngine();
  const text = engine.banner.text.value;
  if (text === null) return null;
  return (
    <div class="banner" role="alert">
      <ShieldExclamationPoint size={16} class="banner-icon" />
      <span class="banner-text">{text}</span>
      <button type="button" class="banner-close" aria-label="Dismiss" onClick={() => engine.banner.clear()}>
        <X size={14} />
      </button>
    </div>
  );
}
