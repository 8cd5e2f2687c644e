export function Logo(props: { size: number; className?: string }) {
  return <img className={props.className} src="icon.svg" width={props.size} height={props.size} alt="" draggable={false} />;
}
